import type { DeviceInfo } from "./types";

// A ping of 0 has not been measured yet, so it is not shown.
export function pillText(device: Pick<DeviceInfo, "conn" | "ping">): string {
  return device.ping > 0 ? `${device.conn} · ${device.ping}ms` : device.conn;
}

// French keeps the singular below two: "0 appareil", "1 appareil", "2 appareils".
export function deviceCountText(count: number): string {
  return `${count} ${count < 2 ? "appareil" : "appareils"}`;
}
