import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import type { PickedFile } from "../../src/lib/types";
import type { HeadlessCore } from "./core";

// The window shell's contract, played by a test bridge: invoke and events go
// to a real headless core; window operations are only recorded.
export const BRIDGE = `(() => {
  const listeners = new Map();
  let next = 1;
  window.__windowCalls = [];
  window.__ONDIRA__ = {
    invoke: (cmd, args) => window.__ondiraInvoke(cmd, args ?? {}).then((a) => ("error" in a ? Promise.reject(a.error) : a.ok)),
    listen: (event, callback) => {
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, callback);
      return Promise.resolve(() => listeners.get(event).delete(id));
    },
    window: {
      minimize: () => window.__windowCalls.push("minimize"),
      toggleMaximize: () => window.__windowCalls.push("toggleMaximize"),
      close: () => window.__windowCalls.push("close"),
      startDragging: () => window.__windowCalls.push("startDragging"),
    },
  };
  window.__ondiraDispatch = (event, payload) => {
    for (const callback of [...(listeners.get(event)?.values() ?? [])]) callback(payload);
  };
})();`;

export interface Home {
  root: string;
  env: Record<string, string>;
  settingsFile: string;
}

export function makeHome(root: string, name: string): Home {
  const dir = join(root, name);
  mkdirSync(join(dir, "config"), { recursive: true });
  mkdirSync(join(dir, "home"), { recursive: true });
  return {
    root: dir,
    env: { HOME: join(dir, "home"), XDG_CONFIG_HOME: join(dir, "config"), COMPUTERNAME: name },
    settingsFile: join(dir, "config", "Ondira", "settings.json"),
  };
}

export async function until<T>(what: string, probe: () => T | undefined | false | Promise<T | undefined | false>, ms = 30_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A page of the window wired to `core` through the test bridge: commands go
// to the core (their names noted in `invoked`), its events come back.
export async function openShellPage(context: BrowserContext, core: HeadlessCore, url: string, invoked: string[] = []): Promise<Page> {
  const page = await context.newPage();
  await page.exposeBinding("__ondiraInvoke", async (_source, cmd: string, args: Record<string, unknown>) => {
    invoked.push(cmd);
    return core.request(cmd, args);
  });
  // Events that come together go over in one message, in their order: one
  // round trip through the browser per event would cost more than the page
  // spends on it (the window's shell hands them over in process).
  let waiting: [string, unknown][] = [];
  const deliver = () => {
    const batch = waiting;
    waiting = [];
    page
      .evaluate((events) => {
        const dispatch = (window as unknown as { __ondiraDispatch?: (e: string, p: unknown) => void }).__ondiraDispatch;
        for (const [e, p] of events) dispatch?.(e, p);
      }, batch)
      .catch(() => {});
  };
  core.onEvent = (event, payload) => {
    if (waiting.length === 0) setImmediate(deliver);
    waiting.push([event, payload]);
  };
  await page.addInitScript(BRIDGE);
  await page.goto(url);
  return page;
}

// Hands files to the page as a desktop drop on the window would.
export async function dropOnWindow(page: Page, files: PickedFile[]): Promise<void> {
  await page.evaluate((f) => (window as unknown as { __ondiraDispatch: (e: string, p: unknown) => void }).__ondiraDispatch("drop://files", f), files);
}

// Every toast text the page shows from now on, in order, however short-lived.
export async function recordToasts(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const w = window as unknown as { __toasts: string[] };
    w.__toasts = [];
    // Toasts already on screen belong to what came before.
    const seen = new WeakSet<Node>(document.querySelectorAll('[data-testid="toast-text"]'));
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-testid="toast-text"]')) {
        if (seen.has(el)) continue;
        seen.add(el);
        w.__toasts.push(el.textContent ?? "");
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  return () => page.evaluate(() => (window as unknown as { __toasts: string[] }).__toasts);
}
