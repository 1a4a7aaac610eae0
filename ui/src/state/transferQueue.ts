import { COMMANDS, EVENTS, subscribe, type Backend, type Subscription } from "../lib/bridge";
import { randomToken } from "../lib/files";
import { Observable } from "../lib/observable";
import type { DeviceInfo, PickedFile, TransferProgress } from "../lib/types";
import type { Sender } from "./sender";
import { isIncoming, type Batch, type IncomingBatch, type OutgoingBatch, type RunningFile } from "./transfers/batch";
import { cardOf, summaryOf, type BatchSummary, type TransferCard } from "./transfers/figures";
import {
  addNotice,
  allAnnouncedEnded,
  closeIncoming,
  incomingBatch,
  incomingSource,
  nextFileWait,
  receptionEnded,
  type IncomingNotice,
  type IncomingRecord,
} from "./transfers/incoming";
import {
  hasUnstarted,
  inFlightLimit,
  outgoingBatch,
  phaseText,
  sendCompleted,
  sendFailed,
  sendRequest,
  takeNextFile,
  unstartedCount,
  type SentRecord,
} from "./transfers/outgoing";
import { CardPhase, type Phase } from "./transfers/phase";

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

// The sent batches in the order they were queued, the received ones as the
// core announces them, and the one card that shows either.
export class TransferQueue extends Observable<TransferQueueState> {
  private batches: OutgoingBatch[] = [];
  private readonly card = new CardPhase();
  private readonly incoming = new Map<string, IncomingBatch>();
  private readonly incomingIds = new Map<string, IncomingBatch>();
  private readonly refused = new Set<string>();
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
      subscribe<IncomingNotice>(this.backend, EVENTS.transferIncoming, (n) => this.onIncoming(n)),
      subscribe<TransferProgress>(this.backend, EVENTS.transferProgress, (p) => this.onIncomingProgress(p)),
    ];
  }

  stop(): void {
    for (const s of this.subscriptions) s.stop();
    this.subscriptions = [];
    this.card.stopSettling();
    for (const batch of this.incoming.values()) clearTimeout(batch.timer);
    for (const batch of this.batches) for (const r of batch.running.values()) r.handle?.cancel();
    this.batches = [];
  }

  get currentPhase(): Phase {
    return this.card.phase;
  }

  enqueue(files: readonly PickedFile[], device: DeviceInfo): void {
    if (files.length === 0) return;
    this.batches.push(outgoingBatch(files, device));
    // A batch queued while a finished card settles need not wait for it.
    if (this.card.takesNewBatch) this.showNext();
    else this.publish();
  }

  // Cancels what the card shows: that batch only.
  cancel(): void {
    const batch = this.card.cancellable;
    this.card.stopSettling();
    this.card.clear();
    if (batch) {
      if (isIncoming(batch)) {
        clearTimeout(batch.timer);
        this.incoming.delete(batch.source);
        this.refused.add(batch.source);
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
    this.card.stopSettling();
    const next = this.batches[0];
    if (next) {
      this.card.show(next);
      if (next.startedAt === 0) next.startedAt = this.now();
      this.fill(next);
      return;
    }
    const receiving = [...this.incoming.values()].find((b) => b.running.size > 0);
    if (receiving) this.card.show(receiving);
    else this.card.clear();
    this.publish();
  }

  // Starts files of the batch until enough are in flight.
  private fill(batch: OutgoingBatch): void {
    const limit = inFlightLimit(batch);
    for (let file = takeNextFile(batch, limit); file; file = takeNextFile(batch, limit)) {
      this.launch(batch, file);
      if (!this.card.isShown(batch)) return;
    }
    this.publish();
  }

  private launch(batch: OutgoingBatch, file: PickedFile): void {
    const id = randomToken();
    const running: RunningFile = { name: file.name, ext: file.ext, size: file.size, progress: 0, speed: 0 };
    batch.running.set(id, running);
    batch.current = running;
    const live = () => batch.running.get(id) === running && this.card.isShown(batch);
    running.handle = this.sender(sendRequest(batch, id, file), {
      progress: (progress, speed, phase) => {
        if (!live()) return;
        running.progress = progress;
        running.speed = speed;
        if (phase) {
          running.phase = phaseText(phase, batch.peer);
        } else {
          delete running.phase;
          batch.moved = true;
        }
        this.publish();
      },
      completed: () => {
        if (!live()) return;
        this.callbacks.onSent(sendCompleted(batch, id, file), batch.key);
        this.afterFile(batch);
      },
      failed: (error) => {
        if (!live()) return;
        sendFailed(batch, id, file, error, this.options.deviceGone);
        this.afterFile(batch);
      },
    });
  }

  private afterFile(batch: OutgoingBatch): void {
    if (hasUnstarted(batch)) {
      this.fill(batch);
      return;
    }
    if (batch.running.size > 0) {
      this.publish();
      return;
    }
    this.batches = this.batches.filter((b) => b !== batch);
    this.callbacks.onBatchEnd(summaryOf(batch, batch.error, batch.stopped));
    this.endShown(batch);
  }

  // The shown batch is over: the next batch starts at once; after the last
  // one a finished card stays a moment. A batch of which nothing arrived
  // leaves at once.
  private endShown(batch: Batch): void {
    if (this.batches.length > 0 || batch.arrived.length === 0) {
      this.showNext();
      return;
    }
    this.card.settle(() => this.showNext());
    this.publish();
  }

  private publish(): void {
    const pending = this.batches.reduce((sum, b) => sum + unstartedCount(b), 0);
    const shown = this.card.shown;
    const waiting = this.batches.filter((b) => b !== shown).length;
    this.set({ transfer: shown ? cardOf(shown, this.now(), this.card.isFinished(shown)) : null, pending, waiting });
  }

  private onIncoming(notice: IncomingNotice): void {
    if (!notice || typeof notice.id !== "string") return;
    const source = incomingSource(notice);
    if (this.refused.has(source)) {
      this.backend.call(COMMANDS.cancelTransfer, { id: notice.id }).catch(() => {});
      return;
    }
    let batch = this.incoming.get(source);
    if (!batch) {
      batch = incomingBatch(notice, this.now());
      this.incoming.set(source, batch);
    }
    addNotice(batch, notice);
    this.incomingIds.set(notice.id, batch);
    if (this.card.phase === "idle") this.card.show(batch);
    if (this.card.isShown(batch)) this.publish();
  }

  private onIncomingProgress(event: TransferProgress): void {
    const batch = event && this.incomingIds.get(event.id);
    if (!batch) return;
    const running = batch.running.get(event.id);
    if (!running) return;
    if (event.status === "completed" || event.status === "failed") {
      this.incomingIds.delete(event.id);
      const record = receptionEnded(batch, event.id, running, event.status === "completed", event.reason);
      if (record) this.callbacks.onReceived(record, batch.key);
      this.afterIncomingFile(batch);
    } else {
      running.progress = event.progress;
      running.speed = event.speed;
      if (this.card.isShown(batch) && this.card.phase === "transferring") this.publish();
    }
  }

  private afterIncomingFile(batch: IncomingBatch): void {
    if (batch.running.size > 0) {
      if (this.card.isShown(batch)) this.publish();
      return;
    }
    if (allAnnouncedEnded(batch)) {
      this.endIncoming(batch);
      return;
    }
    batch.timer = setTimeout(() => this.endIncoming(batch), nextFileWait(batch));
    // Between two received files, sends that wait go first.
    if (this.card.isShown(batch) && this.batches.length > 0) this.showNext();
    else if (this.card.isShown(batch)) this.publish();
  }

  private endIncoming(batch: IncomingBatch): void {
    const error = closeIncoming(batch);
    if (this.incoming.get(batch.source) === batch) this.incoming.delete(batch.source);
    this.callbacks.onBatchEnd(summaryOf(batch, error, false));
    if (this.card.isShown(batch)) this.endShown(batch);
  }
}
