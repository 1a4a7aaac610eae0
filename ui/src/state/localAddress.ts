import { COMMANDS, type Backend } from "../lib/bridge";
import { isUsableIpv4 } from "../lib/network";
import { Observable } from "../lib/observable";
import { readLocalDevice } from "../lib/payloads";
import { reportFault } from "../lib/report";

export interface LocalAddressState {
  // The address text as the core gives it; empty until it has answered.
  ip: string;
  // Whether this computer has an address other machines can reach; null
  // until the core has said (and in the demo, which has no core).
  online: boolean | null;
  // This device's key fingerprint: null until the core has answered, empty
  // when it has none to give (an older core).
  fingerprint: string | null;
}

// Asked again every 10 s, as often as the core probes its peers, so the
// title bar follows a cable pulled or a network joined after start.
export const LOCAL_ADDRESS_RECHECK_MS = 10_000;

export class LocalAddress extends Observable<LocalAddressState> {
  private timer?: ReturnType<typeof setInterval>;

  constructor(private readonly backend: Backend) {
    super({ ip: "", online: null, fingerprint: null });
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
      const { ip, fingerprint } = readLocalDevice(await this.backend.call<unknown>(COMMANDS.localDevice)) ?? { ip: "", fingerprint: "" };
      const online = isUsableIpv4(ip);
      const s = this.state;
      if (ip !== s.ip || online !== s.online || fingerprint !== s.fingerprint) this.set({ ip, online, fingerprint });
    } catch (error) {
      // Shown as still detecting; the last known state stays.
      reportFault("get_local_device failed", error);
    }
  }
}
