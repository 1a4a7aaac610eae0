import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { demoBackend } from "../../src/lib/bridge";
import { AppError } from "../../src/lib/errors";
import type { AppSettings, DeviceInfo, HistoryEntry } from "../../src/lib/types";
import { createApp } from "../../src/state/app";
import { batchToast } from "../../src/state/batchToasts";
import { DeviceList } from "../../src/state/deviceList";
import { DeviceSelection } from "../../src/state/deviceSelection";
import { LocalAddress } from "../../src/state/localAddress";
import { ENTRIES_KEPT, HISTORY_SEND_MS, RecentTransfers, makeHistoryEntry, recentRows } from "../../src/state/recentTransfers";
import { INITIAL_SETTINGS, SETTINGS_KEY, SettingsStore } from "../../src/state/settingsStore";
import { Statistics } from "../../src/state/statistics";
import { Toasts } from "../../src/state/toasts";
import type { BatchSummary } from "../../src/state/transfers/figures";
import { fakeBackend, flush } from "./fakeBackend";

const stored: AppSettings = { deviceName: "atelier", receiveFolder: "/home/ana/Downloads/Ondira", autoDiscovery: true, autoAccept: true, autoAcceptTrusted: false, theme: "light", limitSpeed: false, limitValue: 80 };

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  const writes: string[] = [];
  return {
    writes,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => {
      writes.push(v);
      items.set(k, v);
    },
  };
}

const dev = (id: string, extra: Partial<DeviceInfo> = {}): DeviceInfo => ({ id, name: id, initials: "XX", kind: "desktop", os: "linux", online: true, conn: "LAN", ping: 2, ip: "10.0.0.1", gradient: "", ...extra });

describe("SettingsStore in the window", () => {
  it("writes nothing on first display or on load, and the whole record on every user change", async () => {
    const backend = fakeBackend({ get_settings: () => stored });
    const themes: boolean[] = [];
    const store = new SettingsStore(backend, undefined, (dark) => themes.push(dark));
    expect(store.settings).toEqual(INITIAL_SETTINGS);
    await store.start();
    expect(store.settings).toEqual(stored);
    expect(store.dark).toBe(false);
    expect(themes).toEqual([true, false]);
    expect(backend.callsOf("save_settings")).toEqual([]);

    // Typing two characters into an emptied field saves three times, whole.
    store.setDeviceName("");
    store.setDeviceName("a");
    store.setDeviceName("ab");
    store.setDark(true);
    expect(backend.callsOf("save_settings")).toEqual([
      { settings: { ...stored, deviceName: "" } },
      { settings: { ...stored, deviceName: "a" } },
      { settings: { ...stored, deviceName: "ab" } },
      { settings: { ...stored, deviceName: "ab", theme: "dark" } },
    ]);
    expect(themes).toEqual([true, false, true]);
  });

  it("saves nothing before a load has succeeded, so placeholders never replace stored settings", async () => {
    const backend = fakeBackend({ get_settings: () => { throw "lost"; } });
    const store = new SettingsStore(backend);
    store.setDark(false);
    await store.start();
    store.setLimitValue(500);
    expect(store.settings).toMatchObject({ theme: "light", limitValue: 500 });
    expect(backend.callsOf("save_settings")).toEqual([]);
  });

  it("keeps a change made while the record was on its way, on top of the loaded record", async () => {
    let answer!: (s: AppSettings) => void;
    const backend = fakeBackend({ get_settings: () => new Promise<AppSettings>((r) => (answer = r)) });
    const store = new SettingsStore(backend);
    const loading = store.start();
    store.setAutoAccept(false);
    expect(backend.callsOf("save_settings")).toEqual([]);
    answer(stored);
    await loading;
    expect(backend.callsOf("save_settings")).toEqual([{ settings: { ...stored, autoAccept: false } }]);
  });

  it("takes a chosen receive folder and keeps the old one when the choice is cancelled", async () => {
    const answers: (string | null)[] = [null, "/srv/inbox"];
    const backend = fakeBackend({ get_settings: () => stored, pick_receive_folder: () => answers.shift() });
    const store = new SettingsStore(backend);
    await store.start();
    await store.chooseReceiveFolder();
    expect(store.settings.receiveFolder).toBe(stored.receiveFolder);
    await store.chooseReceiveFolder();
    expect(backend.callsOf("save_settings")).toEqual([{ settings: { ...stored, receiveFolder: "/srv/inbox" } }]);
  });
});

describe("SettingsStore in the demo", () => {
  it("starts from local storage over the initial values and writes the whole record on each change", () => {
    const storage = memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ deviceName: "Démo", theme: "light" }) });
    const store = new SettingsStore(demoBackend, storage);
    expect(store.settings).toEqual({ ...INITIAL_SETTINGS, deviceName: "Démo", theme: "light" });
    expect(storage.writes).toEqual([]);
    store.setLimitSpeed(true);
    expect(JSON.parse(storage.writes[0])).toEqual({ ...INITIAL_SETTINGS, deviceName: "Démo", theme: "light", limitSpeed: true });
  });

  it("ignores unreadable stored content", () => {
    for (const text of ["{not json", "[1,2]", "null"]) {
      expect(new SettingsStore(demoBackend, memoryStorage({ [SETTINGS_KEY]: text })).settings).toEqual(INITIAL_SETTINGS);
    }
  });
});

describe("DeviceSelection", () => {
  it("toggles, follows the list's fresh records, and lets go of a device gone offline or away", async () => {
    let devices = [dev("a"), dev("b")];
    const backend = fakeBackend({ discover_devices: () => devices });
    const list = new DeviceList(backend);
    const selection = new DeviceSelection(list);
    list.start();
    await flush();
    expect(list.snapshot.scanning).toBe(false);

    selection.select(dev("a"));
    selection.select(dev("a"));
    expect(selection.snapshot.selected).toBeNull();
    selection.select(dev("a"));

    backend.emit("device://changed", [dev("a", { ping: 9, name: "A renamed" }), dev("b")]);
    expect(selection.snapshot.selected).toMatchObject({ id: "a", ping: 9, name: "A renamed" });

    backend.emit("device://changed", [dev("a", { online: false }), dev("b")]);
    expect(selection.snapshot.selected).toBeNull();

    selection.select(dev("b"));
    devices = [dev("a")];
    await list.refresh();
    expect(selection.snapshot.selected).toBeNull();
  });

  it("keeps the list when a refresh fails, and stops scanning either way", async () => {
    let fail = false;
    const backend = fakeBackend({ discover_devices: () => { if (fail) throw "boom"; return [dev("a")]; } });
    const list = new DeviceList(backend);
    await list.refresh();
    fail = true;
    await list.refresh();
    expect(list.snapshot).toEqual({ devices: [dev("a")], scanning: false, scanned: true });
  });
});

describe("Statistics, LocalAddress and RecentTransfers", () => {
  it("shows \"—\" in the window until get_stats answers; the sample figures are the demo's", async () => {
    let answer!: (v: unknown) => void;
    const backend = fakeBackend({ get_stats: () => new Promise((r) => (answer = r)) });
    const stats = new Statistics(backend);
    expect(stats.snapshot).toEqual({ network: "—", received: "—", sent: "—" });
    const refreshing = stats.refresh();
    answer({ received: 1.2e9, sent: 999, network: "" });
    await refreshing;
    expect(stats.snapshot).toEqual({ network: "—", received: "1.2 GB", sent: "1 KB" });
    expect(new Statistics(demoBackend).snapshot).toEqual({ network: "1 Gbit/s", received: "1.2 GB", sent: "3.8 GB" });
  });

  it("reads the local address once, and leaves it empty on failure", async () => {
    const ok = new LocalAddress(fakeBackend({ get_local_device: () => dev("me", { ip: "10.1.2.3" }) }));
    await ok.start();
    expect(ok.snapshot.ip).toBe("10.1.2.3");
    const failing = new LocalAddress(fakeBackend({ get_local_device: () => { throw "x"; } }));
    await failing.start();
    expect(failing.snapshot.ip).toBe("");
  });

  it("loads five entries and keeps the five newest when adding, storing each one", async () => {
    const old: HistoryEntry[] = Array.from({ length: 7 }, (_, i) => ({ id: `h${i}`, name: `f${i}`, ext: "bin", size: i, to: "x", ago: "2 min" }));
    const backend = fakeBackend({ get_history: () => old });
    const recent = new RecentTransfers(backend);
    await recent.refresh();
    expect(recent.snapshot.rows.map((h) => h.id)).toEqual(["h0", "h1", "h2", "h3", "h4"]);
    const entry = recent.add({ name: "new.pdf", ext: "pdf", size: 4, to: "Bureau", from: "atelier", path: "/home/me/new.pdf" });
    expect(recent.snapshot.rows.map((h) => h.id)).toEqual([entry.id, "h0", "h1", "h2", "h3"]);
    recent.send();
    expect(backend.callsOf("add_history_entries")).toEqual([{ entries: [entry] }]);
  });

  describe("handing new entries to the core", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());
    const fields = (i: number) => ({ name: `p${i}.jpg`, ext: "jpg", size: 100_000, to: "Atelier" });
    const sentIds = (backend: ReturnType<typeof fakeBackend>) => backend.callsOf("add_history_entries").map((a) => (a?.entries as HistoryEntry[]).map((e) => e.id));

    it("sends the entries of a running batch together, newest first, half a second after the first, and the rest at once when asked", async () => {
      const backend = fakeBackend();
      const recent = new RecentTransfers(backend);
      const first = [0, 1, 2].map((i) => recent.add(fields(i), "lot").id);
      await vi.advanceTimersByTimeAsync(HISTORY_SEND_MS - 1);
      expect(sentIds(backend)).toEqual([]);
      const late = recent.add(fields(3), "lot").id;
      await vi.advanceTimersByTimeAsync(1);
      expect(sentIds(backend)).toEqual([[late, ...first.reverse()]]);
      // Nothing owed: no call, not even an empty one.
      await vi.advanceTimersByTimeAsync(5 * HISTORY_SEND_MS);
      recent.send();
      expect(sentIds(backend)).toHaveLength(1);

      const last = recent.add(fields(4), "lot").id;
      recent.send();
      expect(sentIds(backend)[1]).toEqual([last]);
      await vi.advanceTimersByTimeAsync(2 * HISTORY_SEND_MS);
      expect(sentIds(backend)).toHaveLength(2);
    });

    it("sends no more than the core keeps, and a refused call costs only those entries", async () => {
      const refuse = { on: true };
      const backend = fakeBackend({ add_history_entries: () => { if (refuse.on) throw "refused"; return null; } });
      const recent = new RecentTransfers(backend);
      const warn = vi.spyOn(console, "error").mockImplementation(() => {});
      const ids = Array.from({ length: ENTRIES_KEPT + 5 }, (_, i) => recent.add(fields(i)).id);
      await vi.advanceTimersByTimeAsync(HISTORY_SEND_MS);
      expect(sentIds(backend)).toEqual([ids.slice(5).reverse()]);
      refuse.on = false;
      const next = recent.add(fields(999)).id;
      recent.send();
      await flush();
      expect(sentIds(backend)[1]).toEqual([next]);
      expect(recent.snapshot.history[0].id).toBe(next);
      warn.mockRestore();
    });
  });

  it("makes entries with ten keys, a millisecond UTC timestamp and \"quelques secondes\"", () => {
    const entry = makeHistoryEntry({ name: "a.pdf", ext: "pdf", size: 1, to: "B", from: "A", path: "/a.pdf" }, new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)));
    expect(Object.keys(entry)).toEqual(["id", "name", "ext", "size", "to", "from", "status", "timestamp", "ago", "path"]);
    expect(entry).toMatchObject({ status: "completed", timestamp: "2026-01-02T03:04:05.006Z", ago: "quelques secondes" });
  });
});

describe("toasts and the send flow", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("two toasts shown 1 s apart leave 1 s apart; closing the first keeps the second", async () => {
    const toasts = new Toasts();
    toasts.show("info", "one");
    await vi.advanceTimersByTimeAsync(1000);
    toasts.show("error", "two");
    await vi.advanceTimersByTimeAsync(4000);
    expect(toasts.snapshot.toasts.map((t) => t.msg)).toEqual(["two"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(toasts.snapshot.toasts).toEqual([]);
    toasts.show("info", "a");
    toasts.show("info", "b");
    toasts.dismiss(toasts.snapshot.toasts[0].id);
    expect(toasts.snapshot.toasts.map((t) => t.msg)).toEqual(["b"]);
  });

  function shellApp(offline: boolean) {
    const backend = fakeBackend({ get_settings: () => stored, discover_devices: () => [dev("a")], get_stats: () => ({ received: 0, sent: 0, network: "1 Gbit/s" }) });
    const app = createApp(backend, { browserPicker: async () => [], browserOffline: () => offline });
    return { backend, app, texts: () => app.toasts.snapshot.toasts.map((t) => `${t.kind}: ${t.msg}`) };
  }

  it("shows rejections first, then refuses without a device", () => {
    const { app, backend, texts } = shellApp(false);
    app.dropFiles([{ name: "film.mkv", size: 107374182401 }, { name: "a.txt", size: 3 }]);
    expect(texts()).toEqual(["error: film.mkv — Fichier trop volumineux.", "error: Aucun appareil sélectionné"]);
    expect(backend.callsOf("send_file")).toEqual([]);
  });

  it("in the window ignores the browser's offline flag; three files get an info toast", async () => {
    const { app, backend, texts } = shellApp(true);
    app.start();
    await flush();
    app.selection.select(dev("a"));
    app.sendFlow(app.files.accept([
      { name: "a.pdf", ext: "pdf", size: 1_000_000, path: "/a.pdf" },
      { name: "b.pdf", ext: "pdf", size: 2_200_000, path: "/b.pdf" },
      { name: "c.pdf", ext: "pdf", size: 1_000_000, path: "/c.pdf" },
    ]));
    await flush();
    expect(texts()).toEqual(["info: 3 fichiers · 4.2 MB"]);
    expect(backend.callsOf("send_file")).toHaveLength(1);
    app.stop();
  });

  it("in the demo refuses while the browser is offline; one file gets no info toast", () => {
    const app = createApp(demoBackend, { browserPicker: async () => [], browserOffline: () => true });
    app.selection.select(dev("a"));
    app.dropFiles([{ name: "a.txt", size: 3 }]);
    expect(app.toasts.snapshot.toasts.map((t) => t.msg)).toEqual(["Réseau indisponible. Vérifiez votre connexion au réseau local."]);
    const online = createApp(demoBackend, { browserPicker: async () => [], browserOffline: () => false });
    online.selection.select(dev("a"));
    online.dropFiles([{ name: "a.txt", size: 3 }]);
    expect(online.toasts.snapshot.toasts).toEqual([]);
    expect(online.queue.snapshot.transfer?.name).toBe("a.txt");
    online.stop();
  });

  it("records a sent file with the target device and a received one with its sender, and refreshes the figures", async () => {
    const { app, backend, texts } = shellApp(false);
    app.start();
    await flush();
    app.selection.select(dev("a"));
    app.sendFlow(app.files.accept([{ name: "out.pdf", ext: "pdf", size: 10, path: "/out.pdf" }]));
    await flush();
    const id = (backend.callsOf("send_file")[0] as { id: string }).id;
    backend.emit("transfer://incoming", { id: "in", name: "in.txt", path: "/r/in.txt", size: 5, from: "10.0.0.9", session: "s", count: 1 });
    backend.emit("transfer://progress", { id: "in", status: "completed", progress: 100, speed: 0 });
    backend.emit("transfer://progress", { id, status: "completed", progress: 100, speed: 0 });
    await flush();
    expect(texts()).toEqual(["success: Reçu : in.txt", "success: Envoyé : out.pdf"]);
    const entries = backend.callsOf("add_history_entries").flatMap((a) => a?.entries as HistoryEntry[]);
    expect(entries.map((e) => [e.name, e.to, e.from, e.path])).toEqual([
      ["in.txt", "10.0.0.9", "atelier", "/r/in.txt"],
      ["out.pdf", "a", "atelier", "/out.pdf"],
    ]);
    // Both completions are read back once, at once; a third within the
    // second waits for the rest of it.
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsOf("get_stats")).toHaveLength(2);
    app.sendFlow(app.files.accept([{ name: "again.pdf", ext: "pdf", size: 10, path: "/again.pdf" }]));
    await vi.advanceTimersByTimeAsync(0);
    const again = (backend.callsOf("send_file")[1] as { id: string }).id;
    backend.emit("transfer://progress", { id: again, status: "completed", progress: 100, speed: 0 });
    await vi.advanceTimersByTimeAsync(500);
    expect(backend.callsOf("get_stats")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(backend.callsOf("get_stats")).toHaveLength(3);
    app.stop();
  });

  it("reads the totals at least once a second while a batch runs, and once more at its end", async () => {
    const { app, backend } = shellApp(false);
    app.start();
    await flush();
    app.selection.select(dev("a"));
    app.sendFlow(app.files.accept([{ name: "long.iso", ext: "iso", size: 10_000_000, path: "/long.iso" }]));
    await flush();
    const id = (backend.callsOf("send_file")[0] as { id: string }).id;
    const before = backend.callsOf("get_stats").length;
    for (let s = 1; s <= 3; s++) {
      backend.emit("transfer://progress", { id, status: "transferring", progress: s * 20, speed: 5 });
      await vi.advanceTimersByTimeAsync(1000);
      expect(backend.callsOf("get_stats").length).toBeGreaterThanOrEqual(before + s);
    }
    backend.emit("transfer://progress", { id, status: "completed", progress: 100, speed: 0 });
    await vi.advanceTimersByTimeAsync(5000);
    const ended = backend.callsOf("get_stats").length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(backend.callsOf("get_stats")).toHaveLength(ended);
    app.stop();
  });

  it("runs a desktop drop handed over by the shell through the same send flow", async () => {
    const { app, backend } = shellApp(false);
    app.start();
    await flush();
    app.selection.select(dev("a"));
    backend.emit("drop://files", [{ name: "d.png", ext: "png", size: 7, type: "", path: "/home/me/d.png" }]);
    await flush();
    expect(backend.callsOf("send_file")).toEqual([expect.objectContaining({ path: "/home/me/d.png", deviceId: "a", count: 1 })]);
    app.stop();
  });
});

describe("batches for the user", () => {
  const summary = (over: Partial<BatchSummary>): BatchSummary => ({ batch: "b", incoming: false, peer: "Atelier", count: 30, done: [], failed: [], bytes: 0, stopped: false, ...over });
  const names = (n: number, p = "f") => Array.from({ length: n }, (_, i) => `${p}${i}.jpg`);

  it.each([
    [{ done: names(30) }, { kind: "success", msg: "30 fichiers envoyés à Atelier" }],
    [{ done: names(28), failed: ["x.jpg", "y.jpg"] }, { kind: "error", msg: "28 envoyés, 2 en échec", details: ["x.jpg", "y.jpg"] }],
    [{ count: 2, done: ["a.jpg"], failed: ["b.jpg"] }, { kind: "error", msg: "1 envoyé, 1 en échec", details: ["b.jpg"] }],
    [{ count: 1, done: ["a.pdf"] }, { kind: "success", msg: "Envoyé : a.pdf" }],
    [{ count: 1, failed: ["a.pdf"], error: new AppError("RECEPTION_REFUSED", "refus") }, { kind: "error", msg: "L'appareil destinataire a refusé la réception." }],
    [{ done: names(12), failed: names(18, "g"), stopped: true }, { kind: "error", msg: "Appareil introuvable. Vérifiez qu'il est allumé et sur le même réseau. 12 / 30 fichiers envoyés.", details: names(18, "g") }],
    [{ incoming: true, peer: "10.0.0.9", count: 3, done: names(3) }, { kind: "success", msg: "3 fichiers reçus de 10.0.0.9" }],
    [{ incoming: true, count: 3, done: names(2), failed: ["z.jpg"] }, { kind: "error", msg: "2 reçus, 1 en échec", details: ["z.jpg"] }],
    [{ incoming: true, count: 1, done: ["n.txt"] }, { kind: "success", msg: "Reçu : n.txt" }],
    [{ incoming: true, count: 1, failed: ["n.txt"] }, { kind: "error", msg: "Réception interrompue : n.txt" }],
  ] as const)("%j gives %j", (over, toast) => expect(batchToast(summary(over as Partial<BatchSummary>))).toEqual(toast));

  it("groups the entries of a batch into one row, however many, and keeps five rows", () => {
    const entry = (id: string, name: string, size = 100_000, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({ id, name, ext: "jpg", size, to: "Atelier", ago: "1 min", ...extra });
    const batch = Array.from({ length: 30 }, (_, i) => entry(`lot~${i}`, `p${29 - i}.jpg`, 100_000, { path: `/h/Photos/p${29 - i}.jpg` }));
    const singles = Array.from({ length: 6 }, (_, i) => entry(`s${i}`, `s${i}.pdf`, 10, { path: `/h/s${i}.pdf` }));
    const rows = recentRows([singles[0], ...batch, ...singles.slice(1)], new Map([["lot", { name: "Photos", path: "/h/Photos" }]]));
    expect(rows.map((r) => [r.id, r.name, r.count, r.size, r.folder, r.path])).toEqual([
      ["s0", "s0.pdf", 1, 10, false, "/h/s0.pdf"],
      ["lot", "Photos", 30, 3_000_000, true, "/h/Photos"],
      ["s1", "s1.pdf", 1, 10, false, "/h/s1.pdf"],
      ["s2", "s2.pdf", 1, 10, false, "/h/s2.pdf"],
      ["s3", "s3.pdf", 1, 10, false, "/h/s3.pdf"],
    ]);
    // A batch larger than the entries kept is counted whole from its label.
    expect(recentRows(batch.slice(0, 20), new Map([["lot", { count: 30, size: 3_000_000 }]]))[0]).toMatchObject({ count: 30, size: 3_000_000 });
    // Read back from the core: no label, no path; named after its first file.
    expect(recentRows(batch)[0]).toMatchObject({ name: "p0.jpg", count: 30, folder: false });
    expect(recentRows(batch)[0]).not.toHaveProperty("path");
  });

  function shellApp(handlers: Parameters<typeof fakeBackend>[0] = {}) {
    const backend = fakeBackend({ get_settings: () => stored, discover_devices: () => [dev("a")], get_stats: () => ({ received: 0, sent: 0 }), ...handlers });
    const app = createApp(backend, { browserPicker: async () => [], browserOffline: () => false });
    return { backend, app, texts: () => app.toasts.snapshot.toasts.map((t) => `${t.kind}: ${t.msg}`) };
  }
  const picked = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `p${i}.jpg`, ext: "jpg", size: 100_000, path: `/h/Photos/p${i}.jpg`, relPath: `Photos/p${i}.jpg` }));
  // Ends every send as `status` of its place among all sends says.
  async function finishAll(backend: ReturnType<typeof fakeBackend>, status: (i: number) => string) {
    const done = new Set<unknown>();
    for (;;) {
      const ids = backend.callsOf("send_file").map((a) => a?.id);
      const open = ids.filter((id) => !done.has(id));
      if (open.length === 0) return;
      for (const id of open) {
        done.add(id);
        backend.emit("transfer://progress", { id, status: status(ids.indexOf(id)), progress: 100, speed: 0 });
      }
      await flush();
    }
  }

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("announces a folder of 30 once when queued and once when over, and records every file as one row", async () => {
    const { app, backend, texts } = shellApp();
    app.start();
    await flush();
    app.selection.select(dev("a"));
    app.sendFlow(app.files.accept(picked(30)));
    await flush();
    await finishAll(backend, () => "completed");
    expect(texts()).toEqual(["info: 30 fichiers · 3.0 MB", "success: 30 fichiers envoyés à a"]);
    // Every file recorded, in one call at the end of the batch.
    expect(backend.callsOf("add_history_entries").map((a) => (a?.entries as HistoryEntry[]).length)).toEqual([30]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(app.recent.snapshot.rows[0]).toMatchObject({ name: "Photos", count: 30, size: 3_000_000, path: "/h/Photos", folder: true });
    app.stop();
  });

  it("names the failed files of a batch, and gives one error for a device that went away", async () => {
    const { app, backend, texts } = shellApp();
    app.start();
    await flush();
    app.selection.select(dev("a"));
    app.sendFlow(app.files.accept(picked(5)));
    await flush();
    await finishAll(backend, (i) => (i === 2 || i === 3 ? "failed" : "completed"));
    expect(texts().slice(1)).toEqual(["error: 3 envoyés, 2 en échec"]);
    expect(app.toasts.snapshot.toasts[1].details).toHaveLength(2);

    app.sendFlow(app.files.accept(picked(20)));
    await flush();
    await finishAll(backend, (i) => (i === 5 ? "completed" : "pending"));
    backend.emit("device://changed", [dev("a", { online: false })]);
    await finishAll(backend, () => "failed");
    expect(texts().slice(3)).toEqual(["error: Appareil introuvable. Vérifiez qu'il est allumé et sur le même réseau. 1 / 20 fichiers envoyés."]);
    app.stop();
  });
});
