import { COMMANDS, type Backend } from "../lib/bridge";
import { isUsableIpv4 } from "../lib/network";
import { Observable } from "../lib/observable";
import { reportFault } from "../lib/report";
import type { DeviceInfo } from "../lib/types";

export interface LocalAddressState {
  // The address text as the core gives it; empty until it has answered.
  ip: string;
  // Whether this computer has an address other machines can reach; null
  // until the core has said (and in the demo, which has no core).
  online: boolean | null;
}

// Asked again every 10 s, as often as the core probes its peers, so the
// title bar follows a cable pulled or a network joined after start.
export const LOCAL_ADDRESS_RECHECK_MS = 10_000;

export class LocalAddress extends Observable<LocalAddressState> {
  private timer?: ReturnType<typeof setInterval>;

  constructor(private readonly backend: Backend) {
    super({ ip: "", online: null });
  }

  async start(): Promise<void> {
    if (!this.backend.shell) return;
    this.timer ??= setInterval(() => void this.refresh(), LOCAL_ADDRESS_RECHECK_MS);
    await this.refresh();
  }

  stop(): void {
    clearInterval(this.timer);
    this.timer = undefined;
  }

  async refresh(): Promise<void> {
    if (!this.backend.shell) return;
    try {
      const device = await this.backend.call<DeviceInfo>(COMMANDS.localDevice);
      const ip = typeof device?.ip === "string" ? device.ip : "";
      if (ip !== this.state.ip || this.state.online === null || isUsableIpv4(ip) !== this.state.online) this.set({ ip, online: isUsableIpv4(ip) });
    } catch (error) {
      // Shown as still detecting; the last known state stays.
      reportFault("get_local_device failed", error);
    }
  }
}
