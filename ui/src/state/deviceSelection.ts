import { Observable } from "../lib/observable";
import type { DeviceInfo } from "../lib/types";
import type { DeviceList } from "./deviceList";

export interface DeviceSelectionState {
  selected: DeviceInfo | null;
}

// Follows the device list: the selection is always the list's fresh record,
// and a device that left or went offline is no longer selected.
export class DeviceSelection extends Observable<DeviceSelectionState> {
  private readonly unwatch: () => void;

  constructor(list: DeviceList) {
    super({ selected: null });
    let devices = list.snapshot.devices;
    this.unwatch = list.subscribe(() => {
      if (list.snapshot.devices === devices) return;
      devices = list.snapshot.devices;
      this.follow(devices);
    });
  }

  select(device: DeviceInfo): void {
    this.set({ selected: this.state.selected?.id === device.id ? null : device });
  }

  clear(): void {
    this.set({ selected: null });
  }

  stop(): void {
    this.unwatch();
  }

  private follow(devices: readonly DeviceInfo[]): void {
    const current = this.state.selected;
    if (!current) return;
    const fresh = devices.find((d) => d.id === current.id);
    this.set({ selected: fresh && fresh.online ? fresh : null });
  }
}
