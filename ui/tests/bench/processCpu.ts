// CPU time of this process and everything it started, by kind, read from
// /proc: where a benchmark's time goes when the machine is shared and the
// wall clock says little.
import { readdirSync, readFileSync } from "node:fs";

const TICK_MS = 10; // USER_HZ is 100 on Linux

interface Proc {
  pid: number;
  ppid: number;
  ms: number;
  kind: string;
}

function kindOf(pid: number, comm: string): string {
  if (comm === "ondira") return "ondira";
  let cmdline = "";
  try {
    cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8");
  } catch {
    return comm;
  }
  if (/chrom/i.test(cmdline) || /chrom/i.test(comm)) {
    const type = /--type=([a-z-]+)/.exec(cmdline)?.[1];
    return type === "renderer" ? "chromium renderer" : "chromium browser, gpu and others";
  }
  if (pid === process.pid) return "test process";
  return comm;
}

function processes(): Proc[] {
  const out: Proc[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const fields = stat.slice(close + 2).split(" ");
      // Fields after the name: state ppid ... utime(12) stime(13).
      out.push({ pid: Number(name), ppid: Number(fields[1]), ms: (Number(fields[11]) + Number(fields[12])) * TICK_MS, kind: comm });
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

// Milliseconds of CPU by kind, for this process and its descendants alive now.
export function cpuByKind(): Map<string, number> {
  const all = processes();
  const children = new Map<number, Proc[]>();
  for (const p of all) children.set(p.ppid, [...(children.get(p.ppid) ?? []), p]);
  const byKind = new Map<string, number>();
  const self = all.find((p) => p.pid === process.pid);
  const stack = self ? [self] : [];
  while (stack.length > 0) {
    const p = stack.pop()!;
    const kind = kindOf(p.pid, p.kind);
    byKind.set(kind, (byKind.get(kind) ?? 0) + p.ms);
    stack.push(...(children.get(p.pid) ?? []));
  }
  return byKind;
}

// "kind a.b ms, ..." per unit of work between two readings.
export function cpuPerUnit(before: Map<string, number>, after: Map<string, number>, units: number): string {
  const rows = [...after].map(([kind, ms]) => [kind, (ms - (before.get(kind) ?? 0)) / units] as const).filter(([, ms]) => ms > 0.005);
  rows.sort((a, b) => b[1] - a[1]);
  const total = rows.reduce((sum, [, ms]) => sum + ms, 0);
  return `${rows.map(([kind, ms]) => `${kind} ${ms.toFixed(2)}`).join(", ")}; all ${total.toFixed(2)} ms`;
}
