import { useSyncExternalStore } from "react";

interface Watchable<S> {
  subscribe(listener: () => void): () => void;
  getSnapshot(): S;
}

export function useStore<S>(piece: Watchable<S>): S {
  return useSyncExternalStore(piece.subscribe, piece.getSnapshot);
}
