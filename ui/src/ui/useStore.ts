import { useMemo, useSyncExternalStore } from "react";

interface Watchable<S> {
  subscribe(listener: () => void): () => void;
  getSnapshot(): S;
}

export function useStore<S>(piece: Watchable<S>): S {
  return useSyncExternalStore(piece.subscribe, piece.getSnapshot);
}

// How often at most a busy piece redraws what shows it. Every redraw of the
// page costs a frame of style, layout and paint; a progress card read by a
// person needs no more than this, and its bar's transition fills the gaps.
export const REDRAW_INTERVAL_MS = 100;

export interface Clock {
  now(): number;
  later(callback: () => void, ms: number): unknown;
  cancel(handle: unknown): void;
}

const realClock: Clock = {
  now: () => performance.now(),
  later: (callback, ms) => setTimeout(() => requestAnimationFrame(() => callback()), ms),
  cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// A listener told at most once per `interval`, however often the piece
// changes in between: a batch of small files changes the queue and the
// recent list hundreds of times a second. The first change after a quiet
// spell is told at the next frame; the newest snapshot is what it reads.
export function throttledListener(listener: () => void, interval = REDRAW_INTERVAL_MS, clock: Clock = realClock): { notify: () => void; stop: () => void } {
  let pending: unknown;
  let scheduled = false;
  let last = -Infinity;
  return {
    notify() {
      if (scheduled) return;
      scheduled = true;
      pending = clock.later(() => {
        scheduled = false;
        last = clock.now();
        listener();
      }, Math.max(0, last + interval - clock.now()));
    },
    stop() {
      if (scheduled) clock.cancel(pending);
      scheduled = false;
    },
  };
}

// `useStore` redrawn at most once per REDRAW_INTERVAL_MS; for pieces without
// a text field the user types into (a controlled input must follow every
// keystroke).
export function useThrottledStore<S>(piece: Watchable<S>): S {
  const subscribe = useMemo(
    () => (listener: () => void) => {
      const throttled = throttledListener(listener);
      const unsubscribe = piece.subscribe(throttled.notify);
      return () => {
        unsubscribe();
        throttled.stop();
      };
    },
    [piece],
  );
  return useSyncExternalStore(subscribe, piece.getSnapshot);
}
