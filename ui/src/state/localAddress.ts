import { COMMANDS, type Backend } from "../lib/bridge";
import { Observable } from "../lib/observable";
import type { DeviceInfo } from "../lib/types";

export class LocalAddress extends Observable<{ ip: string }> {
  constructor(private readonly backend: Backend) {
    super({ ip: "" });
  }

  async start(): Promise<void> {
    if (!this.backend.shell) return;
    try {
      const device = await this.backend.call<DeviceInfo>(COMMANDS.localDevice);
      if (typeof device?.ip === "string") this.set({ ip: device.ip });
    } catch {
      // Shown as still detecting.
    }
  }
}
