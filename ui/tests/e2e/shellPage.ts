import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import type { PickedFile } from "../../src/lib/types";
import type { HeadlessCore } from "./core";
import { servePageSocket } from "./pageSocket";

// The window shell's contract, played by a test bridge: invoke and events go
// to a real headless core; window operations are only recorded.
//
// Each command is still its own request to the core, in the order the page
// asked. The page and the test process speak over a WebSocket of their own,
// in groups: the commands asked within one task in one message, the answers
// and events that arrive together in another. The window's shell hands them
// over in process; an evaluation of the DevTools protocol per group would
// cost the test process, the browser and the page more than the page spends
// on them. Until the socket is open the page's commands wait for it.
export function bridgeScript(link: string): string {
  return `(() => {
  const listeners = new Map();
  const calls = new Map();
  let next = 1;
  let nextCall = 1;
  let outbox = [];
  let socket;
  const post = () => {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    const group = outbox;
    outbox = [];
    socket.send(JSON.stringify(group));
  };
  window.__windowCalls = [];
  window.__ONDIRA__ = {
    invoke: (cmd, args) =>
      new Promise((resolve, reject) => {
        const call = nextCall++;
        calls.set(call, { resolve, reject });
        if (outbox.length === 0) setTimeout(post, 0);
        outbox.push([call, cmd, args ?? {}]);
      }),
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
  // [call, answer] for an answer, [event, payload] for an event.
  const deliver = (messages) => {
    for (const [head, body] of messages) {
      if (typeof head === "number") {
        const call = calls.get(head);
        calls.delete(head);
        if (!call) continue;
        if ("error" in body) call.reject(body.error);
        else call.resolve(body.ok);
      } else {
        window.__ondiraDispatch(head, body);
      }
    }
  };
  // The page's own document only, not the blank one before it.
  if (location.protocol !== "http:") return;
  socket = new WebSocket(${JSON.stringify(link)});
  socket.onopen = () => {
    if (outbox.length > 0) post();
  };
  socket.onmessage = (e) => deliver(JSON.parse(e.data));
})();`;
}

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
// to the core (their names noted in `invoked`), its events come back. Events
// that come before the page has connected wait for it.
export async function openShellPage(context: BrowserContext, core: HeadlessCore, url: string, invoked: string[] = []): Promise<Page> {
  const page = await context.newPage();
  type Message = [string | number, unknown];
  const connected = new Set<(message: Message) => void>();
  let early: Message[] | undefined = [];
  const link = await servePageSocket((connection) => {
    let waiting: Message[] = [];
    const deliver = () => {
      const group = waiting;
      waiting = [];
      connection.send(JSON.stringify(group));
    };
    const queue = (message: Message) => {
      if (waiting.length === 0) setImmediate(deliver);
      waiting.push(message);
    };
    connected.add(queue);
    for (const message of early ?? []) queue(message);
    early = undefined;
    return {
      text(text) {
        for (const [call, cmd, args] of JSON.parse(text) as [number, string, Record<string, unknown>][]) {
          invoked.push(cmd);
          void core.request(cmd, args).then((answer) => queue([call, answer]));
        }
      },
      closed: () => connected.delete(queue),
    };
  });
  page.once("close", () => void link.close());
  core.onEvent = (event, payload) => {
    early?.push([event, payload]);
    for (const queue of connected) queue([event, payload]);
  };
  await page.addInitScript(bridgeScript(link.url));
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
