import { COMMANDS, EVENTS, subscribe, type Backend, type Subscription } from "../lib/bridge";
import { demoDeviceFetcher } from "../lib/demo";
import { Observable } from "../lib/observable";
import { readDeviceList } from "../lib/payloads";
import { reportFault } from "../lib/report";
import type { DeviceInfo } from "../lib/types";

export interface DeviceListState {
  devices: DeviceInfo[];
  scanning: boolean;
  // The first scan has ended (answered or failed): from then on an empty
  // list means that nothing was found, not that nothing was asked yet.
  scanned: boolean;
}

export function onlineCount(devices: readonly DeviceInfo[]): number {
  return devices.filter((d) => d.online).length;
}

export class DeviceList extends Observable<DeviceListState> {
  private readonly fetch: () => Promise<DeviceInfo[]>;
  private changes?: Subscription;
  private poll?: ReturnType<typeof setInterval>;

  constructor(private readonly backend: Backend) {
    super({ devices: [], scanning: true, scanned: false });
    this.fetch = backend.shell ? () => backend.call<DeviceInfo[]>(COMMANDS.discoverDevices) : demoDeviceFetcher();
  }

  start(): void {
    void this.refresh();
    if (this.backend.shell) {
      this.changes = subscribe<DeviceInfo[]>(this.backend, EVENTS.devicesChanged, (devices) => this.set({ devices }));
    } else {
      // The demo has no change event: it asks again every 8 s.
      this.poll = setInterval(() => {
        this.fetch().then((devices) => this.set({ devices }), (error: unknown) => reportFault("device scan failed", error));
      }, 8000);
    }
  }

  stop(): void {
    this.changes?.stop();
    clearInterval(this.poll);
  }

  async refresh(): Promise<void> {
    this.set({ scanning: true });
    try {
      const answer = readDeviceList(await this.fetch());
      if (!answer) reportFault("discover_devices answered something other than a list");
      this.set({ devices: answer ?? this.state.devices, scanning: false, scanned: true });
    } catch (error) {
      reportFault("device scan failed", error);
      this.set({ scanning: false, scanned: true });
    }
  }
}
