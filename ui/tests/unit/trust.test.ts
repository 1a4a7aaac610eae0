import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { demoBackend } from "../../src/lib/bridge";
import { readDevice, readLocalDevice, readSettings, readTrustedDevices } from "../../src/lib/payloads";
import { fingerprintText, formatDay, isTrustedDevice, lastSeenText, NOT_PAIRABLE, pairCandidates, trustDisagrees, trustedCountText } from "../../src/lib/trust";
import type { AppSettings, DeviceInfo } from "../../src/lib/types";
import { createApp } from "../../src/state/app";
import { DEMO_PAIRING_MS } from "../../src/state/trustedDevices";
import { fakeBackend, flush } from "./fakeBackend";

const dev = (id: string, extra: Partial<DeviceInfo> = {}): DeviceInfo => ({ id, name: id, initials: "XX", kind: "desktop", os: "linux", online: true, conn: "LAN", ping: 2, ip: "10.0.0.1", gradient: "", ...extra });

const MIN = 60_000;
const DAY = 86_400_000;

describe("trust texts", () => {
  it.each([
    [0, "Aucun appareil enregistré"],
    [1, "1 appareil enregistré"],
    [2, "2 appareils enregistrés"],
    [12, "12 appareils enregistrés"],
  ])("%i trusted devices read %s", (n, text) => expect(trustedCountText(n)).toBe(text));

  it.each([
    ["3f2a 9c01 77be 04d2", "3f2a 9c01 77be 04d2"],
    ["3F2A9C0177BE04D2", "3f2a 9c01 77be 04d2"],
    [" 3f2a9c01 77be04d2\n", "3f2a 9c01 77be 04d2"],
    ["3f2a9c", "3f2a 9c"],
    ["pas une empreinte ", "pas une empreinte"],
  ])("fingerprint %j shows as %j", (raw, shown) => expect(fingerprintText(raw)).toBe(shown));

  it("writes days the French way, in the local time zone", () => {
    expect(formatDay(new Date(2026, 0, 5, 23, 59).getTime())).toBe("05/01/2026");
    expect(formatDay(new Date(2026, 11, 31, 0, 1).getTime())).toBe("31/12/2026");
  });

  const now = new Date(2026, 11, 15, 12, 0).getTime();
  it.each([
    [undefined, "Pas encore revu"],
    [now + 5 * MIN, "Vu à l'instant"],
    [now - 59_000, "Vu à l'instant"],
    [now - MIN, "Vu il y a 1 min"],
    [now - 59 * MIN, "Vu il y a 59 min"],
    [now - 60 * MIN, "Vu il y a 1 h"],
    [now - DAY + MIN, "Vu il y a 23 h"],
    [now - DAY, "Vu hier"],
    [now - 6 * DAY, "Vu il y a 6 jours"],
    [now - 7 * DAY, "Vu le 08/12/2026"],
  ])("last seen at %s reads %j", (at, text) => expect(lastSeenText(at, now)).toBe(text));
});

describe("which devices can pair, and which carry the mark", () => {
  const devices = [
    dev("old", { protocol: 1 }),
    dev("off", { online: false, protocol: 2 }),
    dev("new", { protocol: 2 }),
    dev("unsaid"),
    dev("mine", { protocol: 2, trusted: true }),
    dev("mine-off", { online: false, protocol: 2 }),
  ];

  it("puts the pairable first, and tells why the others cannot pair: a paired one is already paired", () => {
    const seen = pairCandidates(devices, new Set(["mine", "mine-off"])).map((c) => [c.device.id, c.reason ?? "", c.trusted]);
    expect(seen).toEqual([
      ["new", "", false],
      ["old", NOT_PAIRABLE.oldVersion, false],
      ["off", NOT_PAIRABLE.offline, false],
      ["unsaid", NOT_PAIRABLE.oldVersion, false],
      ["mine", NOT_PAIRABLE.paired, true],
      ["mine-off", NOT_PAIRABLE.paired, true],
    ]);
  });

  it.each([
    ["the list, once read, over the record's flag", new Set(["a"]), { trusted: false }, true],
    ["the list saying no over a stale record", new Set<string>(), { trusted: true }, false],
    ["the record's flag while the list is unknown", null, { trusted: true }, true],
    ["nothing from an older core", null, {}, false],
    ["no mark for a listed id announced with the older protocol", new Set(["a"]), { protocol: 1 }, false],
    ["no mark for a flagged record of the older protocol", null, { trusted: true, protocol: 1 }, false],
    ["the mark for a listed id announced with the newer protocol", new Set(["a"]), { protocol: 2 }, true],
  ] as const)("follows %s", (_, ids, extra, marked) => expect(isTrustedDevice(dev("a", extra), ids)).toBe(marked));

  it("notices a record that disagrees with the list, not one that says nothing", () => {
    const ids = new Set(["a"]);
    expect(trustDisagrees([dev("a", { trusted: true }), dev("b", { trusted: false }), dev("c")], ids)).toBe(false);
    expect(trustDisagrees([dev("b", { trusted: true })], ids)).toBe(true);
    expect(trustDisagrees([dev("a", { trusted: false })], ids)).toBe(true);
    // The core leaves the mark off a listed id announced with the older protocol.
    expect(trustDisagrees([dev("a", { trusted: false, protocol: 1 })], ids)).toBe(false);
  });
});

describe("trust payloads", () => {
  it("takes a device's trust fields when well formed and leaves them out otherwise", () => {
    expect(readDevice({ id: "a", trusted: true, protocol: 2 })).toMatchObject({ trusted: true, protocol: 2 });
    const odd = readDevice({ id: "a", trusted: "yes", protocol: 1.5 })!;
    expect("trusted" in odd || "protocol" in odd).toBe(false);
    expect(readLocalDevice({ ip: "10.0.0.2", fingerprint: "3f2a 9c01 77be 04d2" })).toEqual({ ip: "10.0.0.2", fingerprint: "3f2a 9c01 77be 04d2" });
    expect(readLocalDevice({ ip: "10.0.0.2" })).toEqual({ ip: "10.0.0.2", fingerprint: "" });
    expect(readSettings({ autoAcceptTrusted: true })).toEqual({ autoAcceptTrusted: true });
    expect(readSettings({ autoAcceptTrusted: "on" })).toEqual({});
  });

  it("keeps the good entries of a list and drops the ones it could not show", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const list = readTrustedDevices([
      { id: "a", name: "Bureau", fingerprint: "3f2a", paired: 1_700_000_000_000, lastSeen: 1_700_000_100_000 },
      { id: "b", paired: -4, lastSeen: "hier" },
      { name: "sans id" },
      null,
      { id: "", name: "vide" },
    ]);
    expect(list).toEqual([
      { id: "a", name: "Bureau", fingerprint: "3f2a", paired: 1_700_000_000_000, lastSeen: 1_700_000_100_000 },
      { id: "b", name: "b", fingerprint: "" },
    ]);
    expect(readTrustedDevices({ devices: [] })).toBeUndefined();
    vi.restoreAllMocks();
  });
});

const settings: AppSettings = { deviceName: "atelier", receiveFolder: "/r", autoDiscovery: true, autoAccept: false, autoAcceptTrusted: false, theme: "dark", limitSpeed: false, limitValue: 250 };
const entry = (id: string, name = id) => ({ id, name, fingerprint: "3f2a 9c01 77be 04d2", paired: 1_700_000_000_000, lastSeen: 1_700_000_000_000 });

// The page against a core whose trusted list the test holds.
function trustCore(handlers: Parameters<typeof fakeBackend>[0] = {}) {
  let stored = [entry("a", "Bureau")];
  const backend = fakeBackend({
    get_settings: () => settings,
    discover_devices: () => [dev("a", { name: "Bureau", protocol: 2, trusted: true }), dev("b", { name: "Salon", protocol: 2, trusted: false })],
    get_trusted_devices: () => stored,
    remove_trusted_device: (args) => {
      stored = stored.filter((d) => d.id !== args?.id);
      return null;
    },
    ...handlers,
  });
  const app = createApp(backend, { browserPicker: async () => [], browserOffline: () => false });
  return {
    backend,
    app,
    store: (list: ReturnType<typeof entry>[]) => (stored = list),
    toasts: () => app.toasts.snapshot.toasts.map((t) => [t.kind, t.msg, ...(t.details ?? [])].join(" | ")),
  };
}

describe("trusted devices in the window", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("pairs: one pairing at a time, then a toast with the fingerprint and the list read again", async () => {
    let finish: (value: unknown) => void = () => {};
    const { app, backend, store, toasts } = trustCore({ pair_device: () => new Promise((resolve) => (finish = resolve)) });
    app.start();
    await flush();
    const salon = app.deviceList.snapshot.devices[1];
    const pairing = app.pairDevice(salon);
    await flush();
    expect(app.trusted.snapshot.pairing?.id).toBe("b");
    await app.pairDevice(app.deviceList.snapshot.devices[0]);
    expect(backend.callsOf("pair_device")).toEqual([{ deviceId: "b" }]);

    store([entry("a", "Bureau"), entry("b", "Salon")]);
    finish({ id: "b", name: "Salon", fingerprint: "b71e0c4d92a85f36" });
    await pairing;
    expect(app.trusted.snapshot.pairing).toBeNull();
    expect(app.trusted.snapshot.devices.map((d) => d.id)).toEqual(["a", "b"]);
    expect(toasts()).toEqual(["success | Salon fait désormais partie de vos appareils de confiance | Empreinte b71e 0c4d 92a8 5f36"]);
    app.stop();
  });

  it("tells a failed pairing in the core's words, and can pair again afterwards", async () => {
    const answers: (() => unknown)[] = [
      () => {
        throw "Les codes ne correspondent pas";
      },
      () => {
        throw "";
      },
    ];
    const { app, backend, toasts } = trustCore({ pair_device: () => answers.shift()!() });
    app.start();
    await flush();
    const salon = app.deviceList.snapshot.devices[1];
    await app.pairDevice(salon);
    await app.pairDevice(salon);
    expect(backend.callsOf("pair_device")).toHaveLength(2);
    expect(toasts()).toEqual([
      "error | L'association avec Salon a échoué | Les codes ne correspondent pas",
      "error | L'association avec Salon a échoué | Une erreur inattendue est survenue.",
    ]);
    expect(app.trusted.snapshot.devices.map((d) => d.id)).toEqual(["a"]);
    app.stop();
  });

  it("removes a device, and keeps it listed when the core refuses", async () => {
    let refuse = true;
    const core = trustCore({
      remove_trusted_device: () => {
        if (refuse) throw "écriture impossible";
        core.store([]);
        return null;
      },
    });
    const { app, backend, toasts } = core;
    app.start();
    await flush();
    const bureau = app.trusted.snapshot.devices[0];
    await app.removeTrusted(bureau);
    expect(app.trusted.snapshot.devices.map((d) => d.id)).toEqual(["a"]);
    refuse = false;
    await app.removeTrusted(bureau);
    await flush();
    expect(backend.callsOf("remove_trusted_device")).toEqual([{ id: "a" }, { id: "a" }]);
    expect(app.trusted.snapshot).toMatchObject({ devices: [], removing: [] });
    expect(isTrustedDevice(app.deviceList.snapshot.devices[0], app.trusted.snapshot.ids)).toBe(false);
    expect(toasts()).toEqual(["error | Impossible de retirer Bureau des appareils de confiance", "success | Bureau n'est plus un appareil de confiance"]);
    app.stop();
  });

  it("reads the list again when a device record says otherwise, once per disagreement", async () => {
    const { app, backend, store } = trustCore();
    app.start();
    await flush();
    const reads = () => backend.callsOf("get_trusted_devices").length;
    const before = reads();
    // Agreement: no read.
    backend.emit("device://changed", [dev("a", { trusted: true }), dev("b", { trusted: false })]);
    await flush();
    expect(reads()).toBe(before);
    // Salon was paired from the receive question, behind the page's back.
    store([entry("a", "Bureau"), entry("b", "Salon")]);
    backend.emit("device://changed", [dev("a", { trusted: true }), dev("b", { trusted: true })]);
    await flush();
    expect(reads()).toBe(before + 1);
    expect(isTrustedDevice(app.deviceList.snapshot.devices[1], app.trusted.snapshot.ids)).toBe(true);
    app.stop();
  });

  it("with an older core: an unknown, empty list, no mark, and a later failure keeps what was read", async () => {
    let missing = true;
    const { app } = trustCore({
      discover_devices: () => [dev("a", { name: "Bureau" })],
      get_local_device: () => ({ ip: "192.168.1.20" }),
      get_trusted_devices: () => {
        if (missing) throw "command get_trusted_devices not found";
        return [entry("a")];
      },
    });
    app.start();
    await flush();
    expect(app.trusted.snapshot).toMatchObject({ devices: [], ids: null });
    expect(app.localAddress.snapshot.fingerprint).toBe("");
    expect(pairCandidates(app.deviceList.snapshot.devices, app.trusted.snapshot.ids).map((c) => c.reason)).toEqual([NOT_PAIRABLE.oldVersion]);
    missing = false;
    await app.trusted.refresh();
    expect(app.trusted.snapshot.ids).toEqual(new Set(["a"]));
    missing = true;
    await app.trusted.refresh();
    expect(app.trusted.snapshot.devices.map((d) => d.id)).toEqual(["a"]);
    app.stop();
  });

  it("saves the automatic acceptance from trusted devices with the whole settings", async () => {
    const { app, backend } = trustCore();
    app.start();
    await flush();
    app.settings.setAutoAcceptTrusted(true);
    expect(backend.callsOf("save_settings")).toEqual([{ settings: { ...settings, autoAcceptTrusted: true } }]);
    app.stop();
  });
});

describe("trusted devices in the demo", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("starts with one paired device, pairs after a pause, and removes", async () => {
    const app = createApp(demoBackend, { browserPicker: async () => [], browserOffline: () => false });
    app.start();
    await flush();
    expect(app.trusted.snapshot.devices.map((d) => d.name)).toEqual(["Portable-Claire"]);
    const pairing = app.pairDevice(dev("demo-nas", { name: "NAS-Maison", protocol: 2 }));
    await vi.advanceTimersByTimeAsync(DEMO_PAIRING_MS);
    await pairing;
    expect(app.trusted.snapshot.devices.map((d) => d.name)).toEqual(["Portable-Claire", "NAS-Maison"]);
    await app.removeTrusted(app.trusted.snapshot.devices[0]);
    expect(app.trusted.snapshot.devices.map((d) => d.name)).toEqual(["NAS-Maison"]);
    app.stop();
  });
});
