import type { Page } from "playwright-core";

// A window bridge scripted from the test: each command answers what the
// test chose, fails, or is held until the test releases or refuses it (as an
// open dialog or a pairing waiting for both users does).

export type Answer = { ok: unknown } | { error: string } | { hold: true };
export type Answers = Record<string, Answer>;

export interface Call {
  cmd: string;
  args: Record<string, unknown> | null;
}

export function scriptedBridge(answers: Answers) {
  const w = window as unknown as Record<string, unknown>;
  const listeners = new Map<string, Map<number, (p: unknown) => void>>();
  const held = new Map<string, { resolve: (value: unknown) => void; reject: (error: unknown) => void }>();
  const calls: Call[] = [];
  let next = 1;
  w.__calls = calls;
  // Lets a test change an answer later (the list after a pairing).
  w.__answer = (cmd: string, answer: Answer) => {
    answers[cmd] = answer;
  };
  w.__ONDIRA__ = {
    invoke(cmd: string, args?: Record<string, unknown>) {
      calls.push({ cmd, args: args ?? null });
      const answer = answers[cmd];
      if (answer && "hold" in answer) return new Promise((resolve, reject) => held.set(cmd, { resolve, reject }));
      if (answer && "error" in answer) return Promise.reject(answer.error);
      return Promise.resolve(answer ? answer.ok : null);
    },
    listen(event: string, callback: (p: unknown) => void) {
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, callback);
      return Promise.resolve(() => listeners.get(event)!.delete(id));
    },
  };
  w.__release = (cmd: string, value: unknown) => {
    const answer = held.get(cmd);
    held.delete(cmd);
    answer?.resolve(value);
  };
  w.__refuse = (cmd: string, error: string) => {
    const answer = held.get(cmd);
    held.delete(cmd);
    answer?.reject(error);
  };
  w.__emit = (event: string, payload: unknown) => {
    for (const callback of [...(listeners.get(event)?.values() ?? [])]) callback(payload);
  };
}

export const calls = (page: Page) => page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls);
export const release = (page: Page, cmd: string, value: unknown) =>
  page.evaluate(([c, v]) => (window as unknown as { __release: (c: string, v: unknown) => void }).__release(c as string, v), [cmd, value] as const);
export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit(e as string, p), [event, payload] as const);

export const answer = (page: Page, cmd: string, value: Answer) =>
  page.evaluate(([c, a]) => (window as unknown as { __answer: (c: string, a: Answer) => void }).__answer(c, a), [cmd, value] as const);
export const refuse = (page: Page, cmd: string, error: string) =>
  page.evaluate(([c, e]) => (window as unknown as { __refuse: (c: string, e: string) => void }).__refuse(c, e), [cmd, error] as const);

export async function until<T>(probe: () => Promise<T | undefined | false>, ms = 10_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("condition not reached");
    await new Promise((r) => setTimeout(r, 50));
  }
}
