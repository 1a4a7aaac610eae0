import { COMMANDS, type Backend } from "../lib/bridge";
import { Observable } from "../lib/observable";
import { readPairedDevice, readTrustedDevices } from "../lib/payloads";
import { reportFault } from "../lib/report";
import { trustDisagrees } from "../lib/trust";
import type { DeviceInfo, PairedDevice, TrustedDevice } from "../lib/types";
import type { DeviceList } from "./deviceList";

// Where the list lives: the core in the window, memory in the demo.
export interface TrustSource {
  list(): Promise<unknown>;
  remove(id: string): Promise<unknown>;
  // Resolves when the pairing has ended, with the device as stored.
  pair(device: DeviceInfo): Promise<unknown>;
}

export function shellTrust(backend: Backend): TrustSource {
  return {
    list: () => backend.call(COMMANDS.getTrustedDevices),
    remove: (id) => backend.call(COMMANDS.removeTrustedDevice, { id }),
    pair: (device) => backend.call(COMMANDS.pairDevice, { deviceId: device.id }),
  };
}

export const DEMO_PAIRING_MS = 2600;

// The demo starts with one paired device and "pairs" after a pause, so the
// screens can be seen without a core.
export function demoTrust(now: () => number = Date.now, timers: { setTimeout: typeof setTimeout } = globalThis): TrustSource {
  const start = now();
  let stored: TrustedDevice[] = [
    { id: "demo-portable", name: "Portable-Claire", fingerprint: "3f2a 9c01 77be 04d2", paired: start - 6 * 86_400_000, lastSeen: start - 4 * 60_000 },
  ];
  return {
    list: () => Promise.resolve(stored.map((d) => ({ ...d }))),
    remove(id) {
      stored = stored.filter((d) => d.id !== id);
      return Promise.resolve(null);
    },
    pair(device) {
      return new Promise((resolve) =>
        timers.setTimeout(() => {
          const entry = { id: device.id, name: device.name, fingerprint: "b71e 0c4d 92a8 5f36", paired: now(), lastSeen: now() };
          stored = [...stored.filter((d) => d.id !== device.id), entry];
          resolve(entry);
        }, DEMO_PAIRING_MS),
      );
    },
  };
}

export interface TrustedDevicesState {
  devices: TrustedDevice[];
  // The ids of `devices`, or null while the list is unknown: not read yet,
  // or the core cannot list trusted devices (an older one).
  ids: ReadonlySet<string> | null;
  // The device whose pairing is under way; one at a time.
  pairing: DeviceInfo | null;
  removing: readonly string[];
}

export type PairOutcome = { ok: true; device: PairedDevice } | { ok: false; error: unknown };

export class TrustedDevices extends Observable<TrustedDevicesState> {
  private reading?: Promise<void>;
  private rereadWanted = false;
  private unwatch?: () => void;

  constructor(private readonly source: TrustSource) {
    super({ devices: [], ids: null, pairing: null, removing: [] });
  }

  // Keeps the list in step with the device records the core sends: when one
  // says otherwise than the list, the list is read again.
  start(deviceList: DeviceList): void {
    void this.refresh();
    this.unwatch ??= deviceList.subscribe(() => {
      const ids = this.state.ids;
      if (ids && trustDisagrees(deviceList.snapshot.devices, ids)) void this.refresh();
    });
  }

  stop(): void {
    this.unwatch?.();
    this.unwatch = undefined;
  }

  // One read at a time; a call during a read asks for one more after it,
  // since what changed may have come after the read began.
  refresh(): Promise<void> {
    if (this.reading) {
      this.rereadWanted = true;
      return this.reading;
    }
    this.reading = this.read().finally(() => {
      this.reading = undefined;
      if (this.rereadWanted) {
        this.rereadWanted = false;
        void this.refresh();
      }
    });
    return this.reading;
  }

  private async read(): Promise<void> {
    try {
      const devices = readTrustedDevices(await this.source.list());
      if (!devices) {
        reportFault("get_trusted_devices answered something other than a list");
        return;
      }
      this.set({ devices, ids: new Set(devices.map((d) => d.id)) });
    } catch (error) {
      // An older core has no such command: the list stays empty and unknown.
      // A later failure keeps what was read before.
      reportFault("get_trusted_devices failed", error);
    }
  }

  async remove(id: string): Promise<boolean> {
    if (this.state.removing.includes(id)) return false;
    this.set({ removing: [...this.state.removing, id] });
    try {
      await this.source.remove(id);
      // Shown gone at once, whatever the read below brings.
      const devices = this.state.devices.filter((d) => d.id !== id);
      this.set({ devices, ids: new Set(devices.map((d) => d.id)) });
      return true;
    } catch (error) {
      reportFault("remove_trusted_device failed", error);
      throw error;
    } finally {
      this.set({ removing: this.state.removing.filter((r) => r !== id) });
      void this.refresh();
    }
  }

  // Undefined when another pairing is still under way.
  async pair(device: DeviceInfo): Promise<PairOutcome | undefined> {
    if (this.state.pairing) return undefined;
    this.set({ pairing: device });
    try {
      const answer = await this.source.pair(device);
      const paired = readPairedDevice(answer) ?? { id: device.id, name: device.name, fingerprint: "" };
      return { ok: true, device: paired };
    } catch (error) {
      reportFault("pair_device failed", error);
      return { ok: false, error };
    } finally {
      this.set({ pairing: null });
      await this.refresh();
    }
  }
}
