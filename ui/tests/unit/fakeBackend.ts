import type { Backend, CommandName, EventName } from "../../src/lib/bridge";
import { classifyError } from "../../src/lib/errors";

type Handler = (args: Record<string, unknown> | undefined) => unknown;

// A core stand-in: records every call, answers from handlers (a throwing
// handler is a failed command), and delivers events to live subscriptions.
// With `holdSubscriptions` a subscription is confirmed only by confirmAll().
export function fakeBackend(handlers: Partial<Record<CommandName, Handler>> = {}, options: { holdSubscriptions?: boolean } = {}) {
  const calls: { cmd: CommandName; args?: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const held: (() => void)[] = [];
  const backend: Backend & {
    calls: typeof calls;
    emit(event: EventName, payload: unknown): void;
    confirmAll(): void;
    listenerCount(event: EventName): number;
    callsOf(cmd: CommandName): (Record<string, unknown> | undefined)[];
  } = {
    shell: true,
    calls,
    async call<T>(cmd: CommandName, args?: Record<string, unknown>): Promise<T> {
      calls.push({ cmd, args });
      const handler = handlers[cmd];
      try {
        return (await (handler ? handler(args) : null)) as T;
      } catch (error) {
        throw classifyError(error);
      }
    },
    listen<T>(event: EventName, callback: (payload: T) => void): Promise<() => void> {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const cb = callback as (payload: unknown) => void;
      const unlisten = () => set.delete(cb);
      if (!options.holdSubscriptions) {
        set.add(cb);
        return Promise.resolve(unlisten);
      }
      return new Promise((resolve) =>
        held.push(() => {
          set.add(cb);
          resolve(unlisten);
        }),
      );
    },
    emit(event, payload) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    },
    confirmAll() {
      for (const confirm of held.splice(0)) confirm();
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  return backend;
}

// Lets pending promise callbacks run (also under fake timers).
export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}
