import { classifyError } from "./errors";
import { readDeviceList, readIncoming, readPickedFiles, readProgress } from "./payloads";
import { reportFault } from "./report";

// What the window shell puts on the page before it loads.
export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Promise<() => void>;
  window?: {
    minimize(): unknown;
    toggleMaximize(): unknown;
    close(): unknown;
    startDragging(): unknown;
  };
}

declare global {
  interface Window {
    __ONDIRA__?: ShellBridge;
  }
}

export const COMMANDS = {
  discoverDevices: "discover_devices",
  localDevice: "get_local_device",
  pickFiles: "pick_files",
  pickFolder: "pick_folder",
  pickReceiveFolder: "pick_receive_folder",
  checkReceiveFolder: "check_receive_folder",
  sendFile: "send_file",
  cancelTransfer: "cancel_transfer",
  revealPath: "reveal_path",
  transferProgress: "get_transfer_progress",
  getSettings: "get_settings",
  saveSettings: "save_settings",
  getHistory: "get_history",
  addHistoryEntries: "add_history_entries",
  getStats: "get_stats",
  getTrustedDevices: "get_trusted_devices",
  removeTrustedDevice: "remove_trusted_device",
  pairDevice: "pair_device",
} as const;

export type CommandName = (typeof COMMANDS)[keyof typeof COMMANDS];

export const EVENTS = {
  transferProgress: "transfer://progress",
  devicesChanged: "device://changed",
  transferIncoming: "transfer://incoming",
  filesDropped: "drop://files",
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];

// The page's one door to the core. In demo mode `shell` is false, no command
// is ever called and subscriptions do nothing.
export interface Backend {
  readonly shell: boolean;
  call<T>(cmd: CommandName, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: EventName, callback: (payload: T) => void): Promise<() => void>;
}

export function shellBackend(bridge: ShellBridge): Backend {
  return {
    shell: true,
    async call<T>(cmd: CommandName, args?: Record<string, unknown>): Promise<T> {
      try {
        return (await (args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args))) as T;
      } catch (error) {
        throw classifyError(error);
      }
    },
    listen<T>(event: EventName, callback: (payload: T) => void) {
      return bridge.listen(event, (payload) => callback(payload as T));
    },
  };
}

export const demoBackend: Backend = {
  shell: false,
  call() {
    return Promise.reject(new Error("demo mode calls no command"));
  },
  listen() {
    return Promise.resolve(() => {});
  },
};

export function pageBackend(): Backend {
  const bridge = typeof window === "undefined" ? undefined : window.__ONDIRA__;
  return bridge ? shellBackend(bridge) : demoBackend;
}

// Every event payload is checked before any screen sees it.
const READERS: Record<EventName, (payload: unknown) => unknown> = {
  [EVENTS.transferProgress]: readProgress,
  [EVENTS.devicesChanged]: readDeviceList,
  [EVENTS.transferIncoming]: readIncoming,
  [EVENTS.filesDropped]: readPickedFiles,
};

// A subscription whose confirmation may come after the page stopped wanting
// it: stop() then undoes it as soon as it is confirmed, and callbacks after
// stop() are dropped. A malformed payload or a callback that throws is
// reported on the console and costs that one event, never the page or the
// other listeners. A refused subscription is reported too; `ready` still
// rejects for a caller that has to know.
export interface Subscription {
  readonly ready: Promise<void>;
  stop(): void;
}

export function subscribe<T>(backend: Backend, event: EventName, callback: (payload: T) => void): Subscription {
  let stopped = false;
  let unlisten: (() => void) | undefined;
  const deliver = (raw: unknown) => {
    if (stopped) return;
    const payload = READERS[event](raw);
    if (payload === undefined) {
      reportFault(`malformed "${event}" payload dropped`, raw);
      return;
    }
    try {
      callback(payload as T);
    } catch (error) {
      reportFault(`"${event}" handler failed`, error);
    }
  };
  let ready: Promise<void>;
  try {
    ready = backend.listen<unknown>(event, deliver).then((off) => {
      if (stopped) off();
      else unlisten = off;
    });
  } catch (error) {
    ready = Promise.reject(error);
  }
  ready.catch((error: unknown) => reportFault(`subscription to "${event}" failed`, error));
  return {
    ready,
    stop() {
      if (stopped) return;
      stopped = true;
      try {
        unlisten?.();
      } catch (error) {
        reportFault(`unsubscribing from "${event}" failed`, error);
      }
    },
  };
}

export function revealPath(backend: Backend, path: string | undefined): Promise<void> {
  if (!path || !backend.shell) return Promise.resolve();
  return backend.call(COMMANDS.revealPath, { path }).then(() => undefined);
}
