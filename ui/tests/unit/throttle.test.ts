import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Observable } from "../../src/lib/observable";
import { bothOf, throttledListener, type Clock } from "../../src/ui/useStore";

const timers: Clock = {
  now: () => Date.now(),
  later: (callback, ms) => setTimeout(callback, ms),
  cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("throttledListener", () => {
  // Each case: the moments (ms) at which the piece changes, and the moments
  // at which the screen is told.
  it.each([
    { name: "a lone change is told at once", changes: [0], told: [0] },
    { name: "a burst is told once at its start and once for the rest", changes: [0, 1, 2, 50, 99], told: [0, 100] },
    { name: "steady changes are told once per interval", changes: [0, 30, 60, 90, 120, 150, 180, 210], told: [0, 100, 200, 300] },
    { name: "a change after a quiet spell is told at once again", changes: [0, 500], told: [0, 500] },
  ])("$name", async ({ changes, told }) => {
    const seen: number[] = [];
    const start = Date.now();
    const throttled = throttledListener(() => seen.push(Date.now() - start), 100, timers);
    let at = 0;
    for (const moment of changes) {
      await vi.advanceTimersByTimeAsync(moment - at);
      at = moment;
      throttled.notify();
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toEqual(told);
  });

  it("tells nothing once stopped", async () => {
    const listener = vi.fn();
    const throttled = throttledListener(listener, 100, timers);
    throttled.notify();
    await vi.advanceTimersByTimeAsync(0);
    throttled.notify();
    throttled.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

class Counter extends Observable<{ n: number }> {
  constructor() {
    super({ n: 0 });
  }
  bump(): void {
    this.set({ n: this.state.n + 1 });
  }
}

describe("bothOf", () => {
  it("tells of a change to either piece, reads the same pair until one changes, and lets both go once unsubscribed", () => {
    const [a, b] = [new Counter(), new Counter()];
    const both = bothOf(a, b);
    const listener = vi.fn();
    const off = both.subscribe(listener);
    const first = both.getSnapshot();
    expect(both.getSnapshot()).toBe(first);
    a.bump();
    expect(listener).toHaveBeenCalledTimes(1);
    const second = both.getSnapshot();
    expect(second).not.toBe(first);
    expect(second.map((s) => s.n)).toEqual([1, 0]);
    expect(both.getSnapshot()).toBe(second);
    b.bump();
    expect(listener).toHaveBeenCalledTimes(2);
    expect(both.getSnapshot().map((s) => s.n)).toEqual([1, 1]);
    off();
    a.bump();
    b.bump();
    expect(listener).toHaveBeenCalledTimes(2);
  });
});
