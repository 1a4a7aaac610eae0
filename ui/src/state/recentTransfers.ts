import { COMMANDS, type Backend } from "../lib/bridge";
import { demoHistory } from "../lib/demo";
import { randomToken } from "../lib/files";
import { Observable } from "../lib/observable";
import type { HistoryEntry } from "../lib/types";

export const RECENT_LIMIT = 5;

export interface EntryFields {
  name: string;
  ext: string;
  size: number;
  to: string;
  from?: string;
  status?: string;
  path?: string;
}

export function makeHistoryEntry(fields: EntryFields, now: Date = new Date()): HistoryEntry {
  const entry: HistoryEntry = {
    id: randomToken(),
    name: fields.name,
    ext: fields.ext,
    size: fields.size,
    to: fields.to,
    from: fields.from,
    status: fields.status ?? "completed",
    timestamp: now.toISOString(),
    ago: "quelques secondes",
  };
  if (fields.path !== undefined) entry.path = fields.path;
  return entry;
}

export interface RecentTransfersState {
  history: HistoryEntry[];
}

export class RecentTransfers extends Observable<RecentTransfersState> {
  constructor(private readonly backend: Backend) {
    super({ history: backend.shell ? [] : demoHistory(Date.now()) });
  }

  start(): void {
    void this.refresh();
  }

  async refresh(): Promise<void> {
    if (!this.backend.shell) return;
    try {
      const entries = await this.backend.call<HistoryEntry[]>(COMMANDS.getHistory);
      if (Array.isArray(entries)) this.set({ history: entries.slice(0, RECENT_LIMIT) });
    } catch {
      // The list stays as it was.
    }
  }

  add(fields: EntryFields): HistoryEntry {
    const entry = makeHistoryEntry(fields);
    this.set({ history: [entry, ...this.state.history].slice(0, RECENT_LIMIT) });
    if (this.backend.shell) this.backend.call(COMMANDS.addHistoryEntry, { entry }).catch(() => {});
    return entry;
  }
}
