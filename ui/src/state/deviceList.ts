import { COMMANDS, EVENTS, subscribe, type Backend, type Subscription } from "../lib/bridge";
import { demoDeviceFetcher } from "../lib/demo";
import { Observable } from "../lib/observable";
import type { DeviceInfo } from "../lib/types";

export interface DeviceListState {
  devices: DeviceInfo[];
  scanning: boolean;
}

export function onlineCount(devices: readonly DeviceInfo[]): number {
  return devices.filter((d) => d.online).length;
}

export class DeviceList extends Observable<DeviceListState> {
  private readonly fetch: () => Promise<DeviceInfo[]>;
  private changes?: Subscription;
  private poll?: ReturnType<typeof setInterval>;

  constructor(private readonly backend: Backend) {
    super({ devices: [], scanning: true });
    this.fetch = backend.shell ? () => backend.call<DeviceInfo[]>(COMMANDS.discoverDevices) : demoDeviceFetcher();
  }

  start(): void {
    void this.refresh();
    if (this.backend.shell) {
      this.changes = subscribe<DeviceInfo[]>(this.backend, EVENTS.devicesChanged, (devices) => {
        if (Array.isArray(devices)) this.set({ devices });
      });
    } else {
      // The demo has no change event: it asks again every 8 s.
      this.poll = setInterval(() => {
        this.fetch().then((devices) => this.set({ devices }), () => {});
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
      const devices = await this.fetch();
      this.set({ devices: Array.isArray(devices) ? devices : this.state.devices, scanning: false });
    } catch {
      this.set({ scanning: false });
    }
  }
}
