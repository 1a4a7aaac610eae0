import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { subscribe, type EventName } from "../../src/lib/bridge";
import { deviceCountText } from "../../src/lib/deviceText";
import { EMPTY_FOLDER_ERROR } from "../../src/lib/files";
import { isUsableIpv4 } from "../../src/lib/network";
import { readDeviceList, readProgress, readSettings } from "../../src/lib/payloads";
import type { AppSettings, DeviceInfo, HistoryEntry } from "../../src/lib/types";
import { createApp, NOTICES } from "../../src/state/app";
import { DeviceList } from "../../src/state/deviceList";
import { LOCAL_ADDRESS_RECHECK_MS, LocalAddress } from "../../src/state/localAddress";
import { RecentTransfers } from "../../src/state/recentTransfers";
import { SettingsStore } from "../../src/state/settingsStore";
import { fakeBackend, flush } from "./fakeBackend";

const dev = (id: string, extra: Partial<DeviceInfo> = {}): DeviceInfo => ({ id, name: id, initials: "XX", kind: "desktop", os: "linux", online: true, conn: "LAN", ping: 2, ip: "10.0.0.1", gradient: "", ...extra });
const stored: AppSettings = { deviceName: "atelier", receiveFolder: "/home/ana/Downloads/Ondira", autoDiscovery: true, autoAccept: false, autoAcceptTrusted: false, theme: "dark", limitSpeed: false, limitValue: 250 };

let consoleErrors: unknown[][];
beforeEach(() => {
  consoleErrors = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void consoleErrors.push(args));
});
afterEach(() => vi.restoreAllMocks());
const logged = () => consoleErrors.map((args) => String(args[0]));

describe("labels", () => {
  it.each([
    [0, "0 appareil"],
    [1, "1 appareil"],
    [2, "2 appareils"],
    [12, "12 appareils"],
  ])("%i devices read \"%s\"", (n, text) => expect(deviceCountText(n)).toBe(text));

  it.each([
    ["192.168.1.24", true],
    ["10.250.3.1", true],
    ["127.0.0.1", false],
    ["127.5.0.9", false],
    ["0.0.0.0", false],
    ["169.254.10.2", false],
    ["", false],
    ["256.1.1.1", false],
    ["fe80::1", false],
    [undefined, false],
  ])("%s is a usable address: %s", (ip, usable) => expect(isUsableIpv4(ip)).toBe(usable));
});

describe("what arrives from the core is checked", () => {
  it("keeps the good devices of a list and drops the ones that cannot be drawn", () => {
    const list = readDeviceList([dev("a"), null, { name: "no id" }, { id: "b", online: "yes", ping: "fast" }]);
    expect(list?.map((d) => [d.id, d.online, d.ping, d.name])).toEqual([["a", true, 2, "a"], ["b", false, 0, "b"]]);
    expect(readDeviceList({ devices: [] })).toBeUndefined();
    expect(logged().filter((l) => l.includes("malformed record"))).toHaveLength(2);
  });

  it.each([
    [{ id: "t", status: "transferring", progress: 42.5, speed: 3 }, { id: "t", status: "transferring", progress: 42.5, speed: 3 }],
    [{ id: "t", status: "transferring", progress: 140, speed: -1 }, { id: "t", status: "transferring", progress: 100, speed: 0 }],
    [{ id: "t", status: "transferring", progress: "half", speed: 3 }, undefined],
    [{ id: "t", status: "completed" }, { id: "t", status: "completed", progress: 100, speed: 0 }],
    [{ id: "t", status: "failed", progress: null }, { id: "t", status: "failed", progress: 0, speed: 0 }],
    [{ id: 7, status: "completed" }, undefined],
    ["completed", undefined],
  ])("progress %j reads as %j", (raw, read) => expect(readProgress(raw)).toEqual(read));

  it("takes only the settings fields of the right type", () => {
    expect(readSettings({ deviceName: 5, theme: "blue", autoAccept: true, limitValue: 4000, receiveFolder: "/r" })).toEqual({ autoAccept: true, limitValue: 1000, receiveFolder: "/r" });
    expect(readSettings([stored])).toBeUndefined();
  });
});

describe("subscriptions never break the page", () => {
  it("drops malformed payloads and survives a throwing callback; other listeners still hear the event", () => {
    const backend = fakeBackend();
    const seen: unknown[] = [];
    subscribe(backend, "device://changed", () => {
      throw new TypeError("boom");
    });
    subscribe(backend, "device://changed", (d) => seen.push(d));
    const malformed: [EventName, unknown][] = [
      ["device://changed", "not a list"],
      ["transfer://progress", { status: "completed" }],
      ["transfer://incoming", null],
      ["drop://files", 3],
    ];
    for (const [event, payload] of malformed) {
      const probe = subscribe(backend, event, () => seen.push(`${event} must not be called`));
      expect(() => backend.emit(event, payload)).not.toThrow();
      probe.stop();
    }
    expect(seen).toEqual([]);
    expect(() => backend.emit("device://changed", [dev("a")])).not.toThrow();
    expect(seen).toEqual([[dev("a")]]);
    for (const [event] of malformed) expect(logged()).toContain(`[ondira] malformed "${event}" payload dropped:`);
    expect(logged().some((l) => l.includes('"device://changed" handler failed'))).toBe(true);
  });

  it("reports a refused subscription on the console, and ready still rejects for callers that wait on it", async () => {
    const backend = { ...fakeBackend(), listen: () => Promise.reject(new Error("no bridge")) };
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    process.on("unhandledRejection", onUnhandled);
    const sub = subscribe(backend, "transfer://progress", () => {});
    await expect(sub.ready).rejects.toThrow("no bridge");
    const syncThrow = subscribe({ ...backend, listen: () => { throw new Error("gone"); } }, "device://changed", () => {});
    await expect(syncThrow.ready).rejects.toThrow("gone");
    await new Promise((r) => setTimeout(r, 0));
    process.off("unhandledRejection", onUnhandled);
    expect(unhandled).toEqual([]);
    expect(logged().filter((l) => l.includes("subscription to"))).toHaveLength(2);
  });

  it("a whole page started on a bridge that refuses every subscription keeps working", async () => {
    const backend = { ...fakeBackend({ discover_devices: () => [dev("a")], get_settings: () => stored }), listen: () => Promise.reject("refused") };
    const app = createApp(backend, { browserPicker: async () => [], browserOffline: () => false });
    app.start();
    await flush();
    expect(app.deviceList.snapshot.devices).toEqual([dev("a")]);
    expect(logged().filter((l) => l.includes("subscription to")).length).toBeGreaterThanOrEqual(3);
    app.stop();
  });
});

describe("the device list's first scan", () => {
  it("is marked done whether it answered or failed, so an empty list can say what to check", async () => {
    for (const discover of [() => [], () => { throw "down"; }]) {
      const list = new DeviceList(fakeBackend({ discover_devices: discover }));
      expect(list.snapshot.scanned).toBe(false);
      await list.refresh();
      expect(list.snapshot).toMatchObject({ devices: [], scanning: false, scanned: true });
    }
  });
});

describe("the local address and the title bar's status", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("is unknown until the core answers, offline without a usable address, and follows a change", async () => {
    // The first answer is an older core's, without a key fingerprint.
    const answers: unknown[] = [{ ip: "127.0.0.1" }, { ip: "192.168.1.7", fingerprint: "3f2a 9c01 77be 04d2" }, new Error("gone")];
    const local = new LocalAddress(
      fakeBackend({
        get_local_device: () => {
          const a = answers.shift();
          if (a instanceof Error) throw a;
          return a;
        },
      }),
    );
    expect(local.snapshot).toEqual({ ip: "", online: null, fingerprint: null });
    await local.start();
    expect(local.snapshot).toEqual({ ip: "127.0.0.1", online: false, fingerprint: "" });
    await vi.advanceTimersByTimeAsync(LOCAL_ADDRESS_RECHECK_MS);
    expect(local.snapshot).toEqual({ ip: "192.168.1.7", online: true, fingerprint: "3f2a 9c01 77be 04d2" });
    // A failed check keeps what was last known.
    await vi.advanceTimersByTimeAsync(LOCAL_ADDRESS_RECHECK_MS);
    expect(local.snapshot).toEqual({ ip: "192.168.1.7", online: true, fingerprint: "3f2a 9c01 77be 04d2" });
    local.stop();
  });
});

describe("the history while it loads", () => {
  it("keeps an entry added before get_history answers, once, ahead of the stored ones", async () => {
    let answer!: (entries: HistoryEntry[]) => void;
    const old = Array.from({ length: 6 }, (_, i) => ({ id: `h${i}`, name: `f${i}`, ext: "bin", size: i, to: "x", ago: "2 min" }));
    const answers: (() => unknown)[] = [() => new Promise<HistoryEntry[]>((r) => (answer = r))];
    const recent = new RecentTransfers(fakeBackend({ get_history: () => answers.shift()!() }));
    const loading = recent.refresh();
    const added = recent.add({ name: "new.pdf", ext: "pdf", size: 4, to: "Bureau", path: "/home/me/new.pdf" });
    answer(old);
    await loading;
    expect(recent.snapshot.history.map((h) => h.id)).toEqual([added.id, ...old.map((h) => h.id)]);
    // A later reload that holds it (stored without its path) still shows the page's copy, once.
    const { path: _path, ...storedCopy } = added;
    answers.push(() => [storedCopy, ...old]);
    await recent.refresh();
    expect(recent.snapshot.history.map((h) => h.id)).toEqual([added.id, ...old.map((h) => h.id)]);
    expect(recent.snapshot.history[0]).toEqual(added);
  });

  it("ignores malformed entries instead of drawing them", async () => {
    const recent = new RecentTransfers(fakeBackend({ get_history: () => [null, { id: "h", name: "ok.txt", size: "big" }, { name: "no id" }] }));
    await recent.refresh();
    expect(recent.snapshot.history).toEqual([{ id: "h", name: "ok.txt", ext: "txt", size: 0, to: "", ago: "" }]);
  });
});

describe("settings from the core", () => {
  it("never saves before the core has given this device's name", async () => {
    const backend = fakeBackend({ get_settings: () => ({ ...stored, deviceName: undefined }) });
    const store = new SettingsStore(backend);
    await store.start();
    store.setDark(false);
    expect(backend.callsOf("save_settings")).toEqual([]);
  });

  it("saves the name the core answered when only the theme changes", async () => {
    const backend = fakeBackend({ get_settings: () => ({ ...stored, deviceName: "Poste-Ana", limitValue: "fast" }) });
    const store = new SettingsStore(backend);
    await store.start();
    store.setDark(false);
    expect(backend.callsOf("save_settings")).toEqual([{ settings: { ...stored, deviceName: "Poste-Ana", theme: "light" } }]);
  });
});

describe("pickers", () => {
  function appWith(handlers: Parameters<typeof fakeBackend>[0]) {
    const backend = fakeBackend({ get_settings: () => stored, discover_devices: () => [dev("a"), dev("b")], ...handlers });
    const app = createApp(backend, { browserPicker: async () => [], browserOffline: () => false });
    const texts = () => app.toasts.snapshot.toasts.map((t) => `${t.kind}: ${t.msg}`);
    return { backend, app, texts };
  }

  it("sends to the device selected when the button was pressed, and opens one dialog at a time", async () => {
    let answer!: (files: unknown) => void;
    const { app, backend } = appWith({ pick_files: () => new Promise((r) => (answer = r)) });
    app.start();
    await flush();
    app.selection.select(dev("a"));
    const picking = app.chooseFiles();
    expect(app.files.snapshot.picking).toBe(true);
    void app.chooseFiles();
    void app.chooseFolder();
    app.selection.select(dev("b"));
    answer([{ name: "plan.pdf", ext: "pdf", size: 10, path: "/home/me/plan.pdf" }]);
    await picking;
    await flush();
    expect(app.files.snapshot.picking).toBe(false);
    expect(backend.calls.filter((c) => c.cmd === "pick_files" || c.cmd === "pick_folder")).toHaveLength(1);
    expect(backend.callsOf("send_file")).toEqual([expect.objectContaining({ deviceId: "a", path: "/home/me/plan.pdf" })]);
    app.stop();
  });

  it.each([
    ["a failing file dialog", "pick_files" as const, () => { throw "no dialog"; }, "error: " + NOTICES.pickerFailed],
    ["a folder with no file", "pick_folder" as const, () => { throw EMPTY_FOLDER_ERROR; }, "info: " + NOTICES.emptyFolder],
    ["an answer that is not a list", "pick_files" as const, () => ({ files: [] }), "error: " + NOTICES.pickerFailed],
  ])("%s gets a toast, and the buttons come back", async (_what, cmd, handler, toast) => {
    const { app, texts } = appWith({ [cmd]: handler });
    app.selection.select(dev("a"));
    await (cmd === "pick_files" ? app.chooseFiles() : app.chooseFolder());
    expect(texts()).toEqual([toast]);
    expect(app.files.snapshot.picking).toBe(false);
  });

  it("a cancelled dialog says nothing", async () => {
    const { app, texts } = appWith({ pick_files: () => [], pick_folder: () => [] });
    app.selection.select(dev("a"));
    await app.chooseFiles();
    await app.chooseFolder();
    expect(texts()).toEqual([]);
  });

  it("a failed reveal or receive-folder choice is told; a successful one is not", async () => {
    const { app, texts } = appWith({ reveal_path: (a) => { if (a?.path === "/gone") throw "Fichier ou dossier introuvable"; }, pick_receive_folder: () => { throw "x"; } });
    await app.reveal("/here");
    await app.reveal("/gone");
    await app.chooseReceiveFolder();
    expect(texts()).toEqual([`error: ${NOTICES.revealFailed}`, `error: ${NOTICES.folderPickerFailed}`]);
  });
});
