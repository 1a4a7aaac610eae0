import type { DeviceInfo, HistoryEntry } from "./types";

// Sample data for the page opened in an ordinary browser.

export const DEMO_DEVICES: readonly DeviceInfo[] = [
  { id: "demo-atelier", name: "Atelier-Studio", initials: "AS", kind: "desktop", os: "Windows 11 Pro", online: true, conn: "LAN", ping: 2, ip: "192.168.1.24", gradient: "from-indigo-500 to-blue-600", protocol: 2 },
  { id: "demo-portable", name: "Portable-Claire", initials: "PC", kind: "laptop", os: "Windows 11 Famille", online: true, conn: "LAN", ping: 4, ip: "192.168.1.37", gradient: "from-violet-500 to-fuchsia-600", trusted: true, protocol: 2 },
  { id: "demo-ancien", name: "Ancien-Bureau", initials: "AB", kind: "desktop", os: "Windows 10", online: false, conn: "LAN", ping: 0, ip: "192.168.1.12", gradient: "from-slate-500 to-slate-600", protocol: 1 },
  { id: "demo-nas", name: "NAS-Maison", initials: "NM", kind: "server", os: "Windows Server 2022", online: true, conn: "LAN", ping: 1, ip: "192.168.1.2", gradient: "from-teal-500 to-emerald-600", protocol: 2 },
  { id: "demo-bureau", name: "Bureau-Lyon", initials: "BL", kind: "desktop", os: "Windows 11 Pro", online: true, conn: "Internet", ping: 21, ip: "82.64.17.xx", gradient: "from-rose-500 to-pink-600", protocol: 1 },
  { id: "demo-ultra", name: "Ultrabook-Marc", initials: "UM", kind: "laptop", os: "Windows 11 Pro", online: true, conn: "LAN", ping: 6, ip: "192.168.1.58", gradient: "from-cyan-500 to-sky-600", protocol: 2 },
];

export function demoDeviceFetcher(timers: { setTimeout: typeof setTimeout } = globalThis): () => Promise<DeviceInfo[]> {
  let first = true;
  return () =>
    new Promise((resolve) => {
      const delay = first ? 3800 : 900;
      first = false;
      timers.setTimeout(() => resolve(DEMO_DEVICES.map((d) => ({ ...d }))), delay);
    });
}

export function demoHistory(now: number): HistoryEntry[] {
  const minutesAgo = (m: number) => new Date(now - m * 60_000).toISOString();
  return [
    { id: "demo-h1", name: "Rapport-annuel-2024.pdf", ext: "pdf", size: 4_200_000, to: "Portable-Claire", status: "completed", timestamp: minutesAgo(8), ago: "8 min" },
    { id: "demo-h2", name: "Maquette-accueil.fig", ext: "fig", size: 31_400_000, to: "Atelier-Studio", status: "completed", timestamp: minutesAgo(34), ago: "34 min" },
    { id: "demo-h3", name: "Sauvegarde-photos.zip", ext: "zip", size: 892_000_000, to: "NAS-Maison", status: "completed", timestamp: minutesAgo(72), ago: "1h 12m" },
  ];
}

// What a send does while no byte moves yet: hashing its file (with how far),
// or waiting for the receiving user's answer.
export interface SendPhase {
  name: "hashing" | "waiting";
  progress?: number;
}

export interface SendReport {
  progress(progress: number, speed: number, phase?: SendPhase): void;
  completed(): void;
  failed(error: unknown): void;
}

export interface SendHandle {
  cancel(): void;
}

// Sending as the demo shows it: progress grows by [0.7, 3.7) every 175 ms at
// a speed in [36, 70) MB/s until it reaches 100.
export function simulateSend(report: SendReport, random: () => number = Math.random): SendHandle {
  let progress = 0;
  const timer = setInterval(() => {
    progress = Math.min(100, progress + 0.7 + random() * 3);
    if (progress >= 100) {
      clearInterval(timer);
      report.completed();
    } else {
      report.progress(progress, 36 + random() * 34);
    }
  }, 175);
  return { cancel: () => clearInterval(timer) };
}
