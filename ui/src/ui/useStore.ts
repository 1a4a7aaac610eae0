import { useMemo, useSyncExternalStore } from "react";

interface Watchable<S> {
  subscribe(listener: () => void): () => void;
  getSnapshot(): S;
}

export function useStore<S>(piece: Watchable<S>): S {
  return useSyncExternalStore(piece.subscribe, piece.getSnapshot);
}

export type FrameScheduler = {
  request(callback: () => void): number;
  cancel(handle: number): void;
};

const animationFrames: FrameScheduler = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

// A listener told at most once per frame, however often the piece changes
// in between: a batch of small files changes the queue and the recent list
// hundreds of times a second, and the screen can show one state per frame.
// The newest snapshot is what the next frame reads.
export function frameListener(listener: () => void, frames: FrameScheduler = animationFrames): { notify: () => void; stop: () => void } {
  let pending: number | undefined;
  return {
    notify() {
      if (pending !== undefined) return;
      pending = frames.request(() => {
        pending = undefined;
        listener();
      });
    },
    stop() {
      if (pending !== undefined) frames.cancel(pending);
      pending = undefined;
    },
  };
}

// `useStore` redrawn at most once per frame; for pieces without a text field
// the user types into (a controlled input must follow every keystroke).
export function useFrameStore<S>(piece: Watchable<S>): S {
  const subscribe = useMemo(
    () => (listener: () => void) => {
      const framed = frameListener(listener);
      const unsubscribe = piece.subscribe(framed.notify);
      return () => {
        unsubscribe();
        framed.stop();
      };
    },
    [piece],
  );
  return useSyncExternalStore(subscribe, piece.getSnapshot);
}
