import { COMMANDS, type Backend } from "../lib/bridge";
import { demoHistory } from "../lib/demo";
import { randomToken } from "../lib/files";
import { Observable } from "../lib/observable";
import { readHistory } from "../lib/payloads";
import { reportFault } from "../lib/report";
import type { HistoryEntry } from "../lib/types";

// Rows of the recent list.
export const RECENT_LIMIT = 5;
// Entries kept to make those rows from (as many as the core keeps, and as
// many as it takes in one call).
export const ENTRIES_KEPT = 200;
// New entries reach the core together, at most this long after the first of
// them: a batch of small files finishes hundreds of files a second, and one
// call per file would cost more than the file. A batch's end sends them at once.
export const HISTORY_SEND_MS = 500;

export interface EntryFields {
  name: string;
  ext: string;
  size: number;
  to: string;
  from?: string;
  status?: string;
  path?: string;
}

// The history stays one entry per file; an entry of a batch carries the
// batch in its id ("<batch>~<token>"), so the list can show the batch as one
// row even after a restart.
const BATCH_MARK = "~";

export function entryId(batch?: string): string {
  return batch ? `${batch}${BATCH_MARK}${randomToken()}` : randomToken();
}

export function batchOfEntry(id: string): string | undefined {
  const at = id.lastIndexOf(BATCH_MARK);
  return at > 0 ? id.slice(0, at) : undefined;
}

export function makeHistoryEntry(fields: EntryFields, now: Date = new Date(), batch?: string): HistoryEntry {
  const entry: HistoryEntry = {
    id: entryId(batch),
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

// What the page knows of a batch beyond its entries.
export interface BatchLabel {
  // The folder sent or received, by its name.
  name?: string;
  // Where the batch's files are, to be revealed.
  path?: string;
  // Files that arrived and their bytes: a batch may outgrow the entries kept.
  count?: number;
  size?: number;
}

export interface RecentRow {
  id: string;
  name: string;
  ext: string;
  size: number;
  to: string;
  count: number;
  folder: boolean;
  ago: string;
  timestamp?: string;
  path?: string;
}

// Newest first, one row per batch, at most `limit` rows.
export function recentRows(entries: readonly HistoryEntry[], labels: ReadonlyMap<string, BatchLabel> = new Map(), limit = RECENT_LIMIT): RecentRow[] {
  const groups = new Map<string, HistoryEntry[]>();
  for (const entry of entries) {
    const key = batchOfEntry(entry.id) ?? entry.id;
    const group = groups.get(key);
    if (group) group.push(entry);
    else if (groups.size < limit) groups.set(key, [entry]);
  }
  return [...groups].map(([key, group]) => {
    const newest = group[0];
    const row: RecentRow = {
      id: key,
      name: newest.name,
      ext: newest.ext,
      size: group.reduce((sum, e) => sum + (Number(e.size) || 0), 0),
      to: newest.to,
      count: group.length,
      folder: false,
      ago: newest.ago,
    };
    if (newest.timestamp !== undefined) row.timestamp = newest.timestamp;
    if (group.length === 1) {
      if (newest.path !== undefined) row.path = newest.path;
      return row;
    }
    const label = labels.get(key);
    const first = group[group.length - 1];
    row.name = label?.name ?? first.name;
    row.ext = first.ext;
    row.folder = label?.name !== undefined;
    if (label?.path !== undefined) row.path = label.path;
    if (label?.count !== undefined && label.count > row.count) {
      row.count = label.count;
      row.size = label.size ?? row.size;
    }
    return row;
  });
}

export interface RecentTransfersState {
  history: HistoryEntry[];
  rows: RecentRow[];
}

export class RecentTransfers extends Observable<RecentTransfersState> {
  // Entries this page added, newest first: an answer of get_history asked
  // before they were stored must not push them out.
  private added: HistoryEntry[] = [];
  private readonly labels = new Map<string, BatchLabel>();
  // Entries not yet handed to the core, oldest first.
  private unsent: HistoryEntry[] = [];
  private sendTimer?: ReturnType<typeof setTimeout>;
  // The rows are worked out when they are read, not on every change: a batch
  // of small files adds hundreds of entries a second, and the list is
  // redrawn a few times a second at most.
  private rowsStale = false;

  constructor(private readonly backend: Backend) {
    const history = backend.shell ? [] : demoHistory(Date.now());
    super({ history, rows: recentRows(history) });
  }

  override get snapshot(): RecentTransfersState {
    return this.current();
  }

  override getSnapshot = (): RecentTransfersState => this.current();

  private current(): RecentTransfersState {
    if (this.rowsStale) {
      this.rowsStale = false;
      this.state = { ...this.state, rows: recentRows(this.state.history, this.labels) };
    }
    return this.state;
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
      this.update([...this.added, ...entries.filter((e) => !mine.has(e.id))]);
    } catch (error) {
      reportFault("get_history failed", error);
    }
  }

  add(fields: EntryFields, batch?: string): HistoryEntry {
    const entry = makeHistoryEntry(fields, new Date(), batch);
    this.added = [entry, ...this.added].slice(0, ENTRIES_KEPT);
    this.update([entry, ...this.state.history]);
    if (this.backend.shell) {
      this.unsent.push(entry);
      this.sendTimer ??= setTimeout(() => this.send(), HISTORY_SEND_MS);
    }
    return entry;
  }

  // Hands the core every entry it is still owed (when a batch ends, when the
  // page stops). Beyond what the core keeps, the oldest would only be pushed
  // out again.
  send(): void {
    clearTimeout(this.sendTimer);
    this.sendTimer = undefined;
    if (this.unsent.length === 0) return;
    const entries = this.unsent.slice(-ENTRIES_KEPT).reverse();
    this.unsent = [];
    this.backend.call(COMMANDS.addHistoryEntries, { entries }).catch((error: unknown) => reportFault("add_history_entries failed", error));
  }

  label(batch: string, label: BatchLabel): void {
    this.labels.set(batch, label);
    this.update(this.state.history);
  }

  private update(entries: readonly HistoryEntry[]): void {
    this.rowsStale = true;
    this.set({ history: entries.slice(0, ENTRIES_KEPT) });
  }
}
