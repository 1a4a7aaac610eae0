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

// Two pieces watched as one: told when either changes, and the same pair
// read again until one of them has changed.
export function bothOf<A, B>(a: Watchable<A>, b: Watchable<B>): Watchable<readonly [A, B]> {
  let last: readonly [A, B] | undefined;
  return {
    subscribe(listener) {
      const offA = a.subscribe(listener);
      const offB = b.subscribe(listener);
      return () => {
        offA();
        offB();
      };
    },
    getSnapshot() {
      const next = [a.getSnapshot(), b.getSnapshot()] as const;
      if (!last || last[0] !== next[0] || last[1] !== next[1]) last = next;
      return last;
    },
  };
}

// Two pieces behind one throttle: the block that shows both is redrawn once
// per interval for the two of them, not once for each.
export function useThrottledStores<A, B>(a: Watchable<A>, b: Watchable<B>): readonly [A, B] {
  return useThrottledStore(useMemo(() => bothOf(a, b), [a, b]));
}
