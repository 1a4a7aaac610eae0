import { COMMANDS, type Backend } from "../lib/bridge";
import { demoHistory } from "../lib/demo";
import { randomToken } from "../lib/files";
import { Observable } from "../lib/observable";
import { readHistory } from "../lib/payloads";
import { reportFault } from "../lib/report";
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
  // Entries this page added, newest first: an answer of get_history asked
  // before they were stored must not push them out.
  private added: HistoryEntry[] = [];

  constructor(private readonly backend: Backend) {
    super({ history: backend.shell ? [] : demoHistory(Date.now()) });
  }

  start(): void {
    void this.refresh();
  }

  async refresh(): Promise<void> {
    if (!this.backend.shell) return;
    try {
      const entries = readHistory(await this.backend.call<unknown>(COMMANDS.getHistory));
      if (!entries) {
        reportFault("get_history answered something other than a list");
        return;
      }
      // The page's own copies come first: they are the newest and carry the
      // path the core does not keep.
      const mine = new Set(this.added.map((e) => e.id));
      this.set({ history: [...this.added, ...entries.filter((e) => !mine.has(e.id))].slice(0, RECENT_LIMIT) });
    } catch (error) {
      reportFault("get_history failed", error);
    }
  }

  add(fields: EntryFields): HistoryEntry {
    const entry = makeHistoryEntry(fields);
    this.added = [entry, ...this.added].slice(0, RECENT_LIMIT);
    this.set({ history: [entry, ...this.state.history].slice(0, RECENT_LIMIT) });
    if (this.backend.shell) this.backend.call(COMMANDS.addHistoryEntry, { entry }).catch((error: unknown) => reportFault("add_history_entry failed", error));
    return entry;
  }
}
