import { COMMANDS, EVENTS, subscribe, type Backend, type Subscription } from "../lib/bridge";
import { AppError, classifyError, messageFor } from "../lib/errors";
import { extensionOf, randomToken } from "../lib/files";
import { percentOf } from "../lib/format";
import { Observable } from "../lib/observable";
import type { DeviceInfo, IncomingTransfer, PickedFile, TransferProgress } from "../lib/types";
import type { SendHandle } from "../lib/demo";
import type { Sender } from "./sender";

// How long the finished card stays once nothing else is waiting.
export const SETTLE_MS = 1800;
// Sends of one batch handed to the core at once, once the receiver has said
// yes to it. The core opens at most 3 connections to one receiver (which
// serves 4 from one address) and holds the others back until one of those
// is over; asking ahead lets the next file start the moment one ends, rather
// than a round trip through the page later.
export const BATCH_IN_FLIGHT = 12;
// Once it runs, a batch is topped up when this many of its sends have ended,
// not after each one: the core still has eight in hand, and the sends asked
// together cross to the core and back together.
export const BATCH_REFILL = 4;
// A received batch whose size is unknown is over after this long without news.
export const INCOMING_IDLE_MS = 4000;
// A received batch still owed files waits this long for the next one (the
// sender hashes a file before it connects).
export const INCOMING_WAIT_MS = 30_000;

// One batch as the card shows it: the file now travelling and the batch's
// figures. For a single file the two are the same thing.
export interface TransferCard {
  // The batch's id: the card stays the same card while its files go by.
  id: string;
  name: string;
  ext: string;
  // Bytes of the whole batch (for a reception: of the files announced so far).
  size: number;
  // Percentage of the batch.
  progress: number;
  speed: number;
  to: string;
  path?: string;
  incoming: boolean;
  count: number;
  // Files over (sent or received, and failed) and how many of them failed.
  done: number;
  failed: number;
  bytesDone: number;
  // Set only when the batch is over: a percentage near 100 is not success.
  finished: boolean;
}

// Until the core reports the end a card never reads 100 %, however close its
// percentage is: the end of a file and its verification may still fail.
export function cardPercent(card: Pick<TransferCard, "progress" | "finished">): number {
  return card.finished ? 100 : Math.min(99, percentOf(card.progress));
}

export interface SendJob {
  file: PickedFile;
  to: DeviceInfo;
  session: string;
  count: number;
  // Bytes of the whole batch, which the receiver's question shows and its
  // one acceptance then covers.
  total: number;
}

export interface IncomingRecord {
  name: string;
  ext: string;
  size: number;
  from: string;
  path: string;
}

// One file that arrived at the other end, as the history records it.
export interface SentRecord {
  name: string;
  ext: string;
  size: number;
  to: string;
  path?: string;
}

// What a batch came to, reported once when it is over.
export interface BatchSummary {
  batch: string;
  incoming: boolean;
  // The other device: the target's name, or the sender for a reception.
  peer: string;
  count: number;
  // Names of the files that made it and of those that did not (a batch
  // stopped early counts the files it never tried as failed).
  done: string[];
  failed: string[];
  bytes: number;
  // The failure of a single file, or the one that stopped the batch.
  error?: AppError;
  // The device went away and the rest of the batch was not tried.
  stopped: boolean;
  // Folder of the batch's files, when they share one.
  folder?: string;
  // The folder that was sent, by its name, when the batch is one.
  folderName?: string;
}

export interface QueueCallbacks {
  onSent(record: SentRecord, batch: string): void;
  onReceived(record: IncomingRecord, batch: string): void;
  onBatchEnd(summary: BatchSummary): void;
  onCancel(): void;
}

export interface QueueOptions {
  // Whether the device is gone from the network; a failure then stops its
  // batch instead of trying every remaining file against nobody.
  deviceGone?: (deviceId: string) => boolean;
  now?: () => number;
}

export interface TransferQueueState {
  transfer: TransferCard | null;
  // Outgoing files not started yet, all batches together.
  pending: number;
  // Batches waiting behind the one shown.
  waiting: number;
}

type Phase = "idle" | "transferring" | "settling";

function lastComponent(text: string, separators: RegExp): string {
  const parts = text.split(separators);
  return parts[parts.length - 1] ?? "";
}

export function incomingDisplayName(notice: Pick<IncomingTransfer, "name" | "path">): string {
  return lastComponent(notice.path ?? "", /[/\\]/) || lastComponent(notice.name ?? "", /\//) || (notice.name ?? "");
}

// The folder sent, when every relative path starts with the same one.
export function sentFolderName(relPaths: readonly (string | undefined)[]): string | undefined {
  const tops = relPaths.map((p) => (p && /[/\\]/.test(p) ? p.split(/[/\\]/)[0] : undefined));
  const first = tops[0];
  return first && tops.every((t) => t === first) ? first : undefined;
}

// The folder holding all of the paths, when there is more than one file.
export function commonFolder(paths: readonly (string | undefined)[]): string | undefined {
  if (paths.length < 2 || paths.some((p) => !p)) return undefined;
  const split = paths.map((p) => p!.split(/([/\\])/));
  let common = split[0].slice(0, -1);
  for (const parts of split.slice(1)) {
    let i = 0;
    while (i < common.length && i < parts.length - 1 && common[i] === parts[i]) i++;
    common = common.slice(0, i);
  }
  while (common.length > 0 && /^[/\\]$/.test(common[common.length - 1])) common = common.slice(0, -1);
  const folder = common.join("");
  return folder === "" ? undefined : folder;
}

function folderOf(batch: Batch): string | undefined {
  if (batch.folder?.of !== batch.paths.length) batch.folder = { of: batch.paths.length, is: commonFolder(batch.paths) };
  return batch.folder.is;
}

interface Running {
  name: string;
  ext: string;
  size: number;
  path?: string;
  progress: number;
  speed: number;
  handle?: SendHandle;
}

interface Batch {
  key: string;
  incoming: boolean;
  peer: string;
  count: number;
  total: number;
  done: string[];
  failed: string[];
  bytesDone: number;
  bytesFailed: number;
  running: Map<string, Running>;
  // Latest file started (for a reception, the latest announced).
  current?: Running;
  startedAt: number;
  paths: (string | undefined)[];
  relPaths: (string | undefined)[];
  // commonFolder of `paths`, worked out once per change of them: the card
  // is redrawn many times per file of a large batch.
  folder?: { of: number; is: string | undefined };
}

interface OutgoingBatch extends Batch {
  to: DeviceInfo;
  files: PickedFile[];
  next: number;
  // A file went through: the receiver has answered for the whole session.
  accepted: boolean;
  error?: AppError;
  stopped: boolean;
}

interface IncomingBatch extends Batch {
  // The sender and its session, as the notices name them.
  source: string;
  // Counted from the notices when the core does not say.
  announced: boolean;
  seen: number;
  timer?: ReturnType<typeof setTimeout>;
}

type Shown = { batch: OutgoingBatch } | { batch: IncomingBatch } | null;

export class TransferQueue extends Observable<TransferQueueState> {
  private batches: OutgoingBatch[] = [];
  private phase: Phase = "idle";
  private shown: Shown = null;
  private readonly incoming = new Map<string, IncomingBatch>();
  private readonly incomingIds = new Map<string, IncomingBatch>();
  private readonly refused = new Set<string>();
  private settle?: ReturnType<typeof setTimeout>;
  private subscriptions: Subscription[] = [];
  private readonly now: () => number;

  constructor(
    private readonly backend: Backend,
    private readonly sender: Sender,
    private readonly callbacks: QueueCallbacks,
    private readonly options: QueueOptions = {},
  ) {
    super({ transfer: null, pending: 0, waiting: 0 });
    this.now = options.now ?? Date.now;
  }

  // Receptions are followed for the page's whole life.
  start(): void {
    if (!this.backend.shell) return;
    this.subscriptions = [
      subscribe<IncomingTransfer & { session?: string; count?: number }>(this.backend, EVENTS.transferIncoming, (n) => this.onIncoming(n)),
      subscribe<TransferProgress>(this.backend, EVENTS.transferProgress, (p) => this.onIncomingProgress(p)),
    ];
  }

  stop(): void {
    for (const s of this.subscriptions) s.stop();
    this.subscriptions = [];
    clearTimeout(this.settle);
    for (const batch of this.incoming.values()) clearTimeout(batch.timer);
    for (const batch of this.batches) for (const r of batch.running.values()) r.handle?.cancel();
    this.batches = [];
  }

  get currentPhase(): Phase {
    return this.phase;
  }

  enqueue(files: readonly PickedFile[], device: DeviceInfo): void {
    if (files.length === 0) return;
    this.batches.push({
      key: randomToken(),
      incoming: false,
      peer: device.name,
      count: files.length,
      total: files.reduce((sum, f) => sum + (f.size || 0), 0),
      done: [],
      failed: [],
      bytesDone: 0,
      bytesFailed: 0,
      running: new Map(),
      startedAt: 0,
      paths: files.map((f) => f.path),
      relPaths: files.map((f) => f.relPath),
      to: device,
      files: [...files],
      next: 0,
      accepted: false,
      stopped: false,
    });
    // A batch queued while a finished card settles need not wait for it.
    if (this.phase === "idle" || (this.phase === "settling" && !this.shown?.batch.incoming)) this.showNext();
    else this.publish();
  }

  // Cancels what the card shows: that batch only.
  cancel(): void {
    const shown = this.phase === "settling" ? null : this.shown;
    clearTimeout(this.settle);
    this.shown = null;
    this.phase = "idle";
    if (shown) {
      const batch = shown.batch;
      if (batch.incoming) {
        const incoming = batch as IncomingBatch;
        clearTimeout(incoming.timer);
        this.incoming.delete(incoming.source);
        this.refused.add(incoming.source);
        for (const id of batch.running.keys()) {
          this.incomingIds.delete(id);
          this.backend.call(COMMANDS.cancelTransfer, { id }).catch(() => {});
        }
      } else {
        for (const r of batch.running.values()) r.handle?.cancel();
        this.batches = this.batches.filter((b) => b !== batch);
      }
      batch.running.clear();
      this.callbacks.onCancel();
    }
    this.showNext();
  }

  // Shows the first waiting batch, else a reception already under way, else
  // nothing.
  private showNext(): void {
    clearTimeout(this.settle);
    const next = this.batches[0];
    if (next) {
      this.shown = { batch: next };
      this.phase = "transferring";
      if (next.startedAt === 0) next.startedAt = this.now();
      this.fill(next);
      return;
    }
    const receiving = [...this.incoming.values()].find((b) => b.running.size > 0);
    if (receiving) {
      this.shown = { batch: receiving };
      this.phase = "transferring";
    } else {
      this.shown = null;
      this.phase = "idle";
    }
    this.publish();
  }

  private isShown(batch: Batch): boolean {
    return this.shown?.batch === batch;
  }

  // Starts files of the batch until enough are in flight: one until the
  // receiver has answered (so it asks once), then a few.
  private fill(batch: OutgoingBatch): void {
    const limit = batch.accepted ? BATCH_IN_FLIGHT : 1;
    if (batch.accepted && batch.running.size > BATCH_IN_FLIGHT - BATCH_REFILL) {
      this.publish();
      return;
    }
    while (batch.running.size < limit && batch.next < batch.files.length && !batch.stopped) {
      this.launch(batch, batch.files[batch.next++]);
      if (!this.isShown(batch)) return;
    }
    this.publish();
  }

  private launch(batch: OutgoingBatch, file: PickedFile): void {
    const id = randomToken();
    const running: Running = { name: file.name, ext: file.ext, size: file.size, progress: 0, speed: 0 };
    batch.running.set(id, running);
    batch.current = running;
    const live = () => batch.running.get(id) === running && this.isShown(batch);
    running.handle = this.sender(
      { id, path: file.path, deviceId: batch.to.id, relPath: file.relPath, session: batch.key, count: batch.count, total: batch.total },
      {
        progress: (progress, speed) => {
          if (!live()) return;
          running.progress = progress;
          running.speed = speed;
          this.publish();
        },
        completed: () => {
          if (!live()) return;
          batch.running.delete(id);
          batch.accepted = true;
          batch.done.push(file.name);
          batch.bytesDone += file.size;
          this.callbacks.onSent({ name: file.name, ext: file.ext, size: file.size, to: batch.peer, path: file.path }, batch.key);
          this.afterFile(batch);
        },
        failed: (error) => {
          if (!live()) return;
          batch.running.delete(id);
          batch.failed.push(file.name);
          batch.bytesFailed += file.size;
          const appError = classifyError(error);
          batch.error ??= appError;
          if (appError.code === "DEVICE_NOT_FOUND" || this.options.deviceGone?.(batch.to.id)) this.stopBatch(batch);
          this.afterFile(batch);
        },
      },
    );
  }

  // The device is gone: what runs is stopped and the rest is not tried.
  private stopBatch(batch: OutgoingBatch): void {
    batch.stopped = true;
    batch.error = new AppError("DEVICE_NOT_FOUND", messageFor("DEVICE_NOT_FOUND"));
    for (const [, r] of batch.running) {
      r.handle?.cancel();
      batch.failed.push(r.name);
      batch.bytesFailed += r.size;
    }
    batch.running.clear();
    for (const file of batch.files.slice(batch.next)) {
      batch.failed.push(file.name);
      batch.bytesFailed += file.size;
    }
    batch.next = batch.files.length;
  }

  private afterFile(batch: OutgoingBatch): void {
    if (batch.next < batch.files.length && !batch.stopped) {
      this.fill(batch);
      return;
    }
    if (batch.running.size > 0) {
      this.publish();
      return;
    }
    this.batches = this.batches.filter((b) => b !== batch);
    this.callbacks.onBatchEnd(this.summaryOf(batch, batch.error, batch.stopped));
    this.endShown(batch);
  }

  // The shown batch is over: the next batch starts at once; after the last
  // one a finished card stays a moment. A batch of which nothing arrived
  // leaves at once.
  private endShown(batch: Batch): void {
    if (this.batches.length > 0 || batch.done.length === 0) {
      this.showNext();
      return;
    }
    this.phase = "settling";
    this.publish();
    this.settle = setTimeout(() => {
      this.shown = null;
      this.phase = "idle";
      this.showNext();
    }, SETTLE_MS);
  }

  private summaryOf(batch: Batch, error: AppError | undefined, stopped: boolean): BatchSummary {
    const summary: BatchSummary = {
      batch: batch.key,
      incoming: batch.incoming,
      peer: batch.peer,
      count: batch.count,
      done: [...batch.done],
      failed: [...batch.failed],
      bytes: batch.bytesDone,
      stopped,
    };
    if (error) summary.error = error;
    const folder = folderOf(batch);
    if (folder !== undefined) summary.folder = folder;
    const folderName = sentFolderName(batch.relPaths);
    if (folderName !== undefined) summary.folderName = folderName;
    return summary;
  }

  private cardOf(batch: Batch): TransferCard {
    const running = [...batch.running.values()];
    const partial = running.reduce((sum, r) => sum + (r.size * Math.min(100, Math.max(0, r.progress || 0))) / 100, 0);
    const bytesDone = batch.bytesDone + partial;
    const over = batch.done.length + batch.failed.length;
    let progress: number;
    if (batch.incoming && !(batch as IncomingBatch).announced) {
      progress = batch.total > 0 ? ((bytesDone + batch.bytesFailed) / batch.total) * 100 : 0;
    } else if (batch.incoming) {
      // Sizes of files not announced yet are unknown: count in files.
      const inFlight = running.reduce((sum, r) => sum + Math.min(100, Math.max(0, r.progress || 0)) / 100, 0);
      progress = ((over + inFlight) / batch.count) * 100;
    } else {
      progress = batch.total > 0 ? ((bytesDone + batch.bytesFailed) / batch.total) * 100 : (over / batch.count) * 100;
    }
    let speed: number;
    if (batch.count === 1) {
      speed = running[0]?.speed ?? 0;
    } else {
      const seconds = (this.now() - batch.startedAt) / 1000;
      speed = seconds >= 0.5 ? bytesDone / seconds / 1e6 : 0;
    }
    const finished = this.phase === "settling" && this.isShown(batch);
    // Sent files go in the order they were asked for, the core holding the
    // later ones back: the oldest one still under way is the one on the wire.
    const current = batch.incoming ? (batch.current ?? running[running.length - 1]) : (running[0] ?? batch.current);
    const card: TransferCard = {
      id: batch.key,
      name: current?.name ?? "",
      ext: current?.ext ?? "",
      size: batch.total,
      progress: finished ? 100 : Math.min(100, progress),
      speed: finished ? 0 : speed,
      to: batch.peer,
      incoming: batch.incoming,
      count: batch.count,
      done: over,
      failed: batch.failed.length,
      bytesDone: finished ? batch.bytesDone : bytesDone,
      finished,
    };
    const path = batch.count === 1 ? batch.paths[0] : folderOf(batch);
    if (path !== undefined) card.path = path;
    return card;
  }

  private publish(): void {
    const pending = this.batches.reduce((sum, b) => sum + b.files.length - b.next, 0);
    const shown = this.shown?.batch;
    const waiting = this.batches.filter((b) => b !== shown).length;
    this.set({ transfer: shown ? this.cardOf(shown) : null, pending, waiting });
  }

  // Receptions. The files of one session from one sender are one batch.
  private onIncoming(notice: IncomingTransfer & { session?: string; count?: number }): void {
    if (!notice || typeof notice.id !== "string") return;
    const from = String(notice.from ?? "");
    const key = typeof notice.session === "string" && notice.session !== "" ? `${from}|${notice.session}` : from;
    if (this.refused.has(key)) {
      this.backend.call(COMMANDS.cancelTransfer, { id: notice.id }).catch(() => {});
      return;
    }
    const name = incomingDisplayName(notice);
    const size = Number(notice.size) || 0;
    let batch = this.incoming.get(key);
    if (!batch) {
      const count = Number(notice.count);
      const announced = Number.isInteger(count) && count >= 1;
      batch = {
        key: randomToken(),
        source: key,
        incoming: true,
        peer: from,
        count: announced ? count : 0,
        total: 0,
        done: [],
        failed: [],
        bytesDone: 0,
        bytesFailed: 0,
        running: new Map(),
        startedAt: this.now(),
        paths: [],
        relPaths: [],
        announced,
        seen: 0,
      };
      this.incoming.set(key, batch);
    }
    clearTimeout(batch.timer);
    const running: Running = { name, ext: extensionOf(name), size, path: notice.path, progress: 0, speed: 0 };
    batch.running.set(notice.id, running);
    batch.current = running;
    batch.seen += 1;
    batch.total += size;
    batch.paths.push(notice.path);
    batch.relPaths.push(notice.name);
    if (!batch.announced || batch.seen > batch.count) batch.count = batch.seen;
    this.incomingIds.set(notice.id, batch);
    if (this.phase === "idle") {
      this.shown = { batch };
      this.phase = "transferring";
    }
    if (this.isShown(batch)) this.publish();
  }

  private onIncomingProgress(event: TransferProgress): void {
    const batch = event && this.incomingIds.get(event.id);
    if (!batch) return;
    const running = batch.running.get(event.id);
    if (!running) return;
    if (event.status === "completed" || event.status === "failed") {
      this.incomingIds.delete(event.id);
      batch.running.delete(event.id);
      if (event.status === "completed") {
        batch.done.push(running.name);
        batch.bytesDone += running.size;
        this.callbacks.onReceived({ name: running.name, ext: running.ext, size: running.size, from: batch.peer, path: running.path ?? "" }, batch.key);
      } else {
        batch.failed.push(running.name);
        batch.bytesFailed += running.size;
      }
      this.afterIncomingFile(batch);
    } else {
      running.progress = event.progress;
      running.speed = event.speed;
      if (this.isShown(batch) && this.phase === "transferring") this.publish();
    }
  }

  private afterIncomingFile(batch: IncomingBatch): void {
    const over = batch.done.length + batch.failed.length;
    if (batch.running.size > 0) {
      if (this.isShown(batch)) this.publish();
      return;
    }
    if (batch.announced && over >= batch.count) {
      this.endIncoming(batch);
      return;
    }
    batch.timer = setTimeout(() => this.endIncoming(batch), batch.announced ? INCOMING_WAIT_MS : INCOMING_IDLE_MS);
    // Between two received files, sends that wait go first.
    if (this.isShown(batch) && this.batches.length > 0) this.showNext();
    else if (this.isShown(batch)) this.publish();
  }

  private endIncoming(batch: IncomingBatch): void {
    clearTimeout(batch.timer);
    if (this.incoming.get(batch.source) === batch) this.incoming.delete(batch.source);
    batch.count = Math.max(batch.count, batch.done.length + batch.failed.length);
    const error = batch.failed.length > 0 ? new AppError("TRANSFER_INTERRUPTED", messageFor("TRANSFER_INTERRUPTED")) : undefined;
    this.callbacks.onBatchEnd(this.summaryOf(batch, error, false));
    if (this.isShown(batch)) this.endShown(batch);
  }
}
