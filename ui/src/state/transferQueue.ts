import { COMMANDS, EVENTS, subscribe, type Backend, type Subscription } from "../lib/bridge";
import { classifyError, type AppError } from "../lib/errors";
import { extensionOf, randomToken } from "../lib/files";
import { percentOf } from "../lib/format";
import { Observable } from "../lib/observable";
import type { DeviceInfo, IncomingTransfer, PickedFile, TransferProgress } from "../lib/types";
import type { SendHandle } from "../lib/demo";
import type { Sender } from "./sender";

export const SETTLE_MS = 1800;

export interface TransferCard {
  id: string;
  name: string;
  ext: string;
  size: number;
  progress: number;
  speed: number;
  to: string;
  path?: string;
  // Set only by a "completed" report: a percentage near 100 is not success.
  finished: boolean;
}

// Until the core reports "completed" a card never reads 100 %, however close
// its percentage is: the end of a file and its verification may still fail.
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

export interface QueueCallbacks {
  onComplete(card: TransferCard): void;
  onError(error: AppError): void;
  onCancel(): void;
  onReceived(record: IncomingRecord): void;
}

export interface TransferQueueState {
  transfer: TransferCard | null;
  pending: number;
}

type Phase = "idle" | "transferring" | "settling";

function lastComponent(text: string, separators: RegExp): string {
  const parts = text.split(separators);
  return parts[parts.length - 1] ?? "";
}

export function incomingDisplayName(notice: Pick<IncomingTransfer, "name" | "path">): string {
  return lastComponent(notice.path ?? "", /[/\\]/) || lastComponent(notice.name ?? "", /\//) || (notice.name ?? "");
}

export class TransferQueue extends Observable<TransferQueueState> {
  private queue: SendJob[] = [];
  private phase: Phase = "idle";
  private sending?: SendHandle;
  private shownIncoming?: string;
  private readonly incoming = new Map<string, IncomingRecord>();
  private settleOutgoing?: ReturnType<typeof setTimeout>;
  private settleIncoming?: ReturnType<typeof setTimeout>;
  private subscriptions: Subscription[] = [];

  constructor(
    private readonly backend: Backend,
    private readonly sender: Sender,
    private readonly callbacks: QueueCallbacks,
  ) {
    super({ transfer: null, pending: 0 });
  }

  // Receptions are followed for the page's whole life.
  start(): void {
    if (!this.backend.shell) return;
    this.subscriptions = [
      subscribe<IncomingTransfer>(this.backend, EVENTS.transferIncoming, (n) => this.onIncoming(n)),
      subscribe<TransferProgress>(this.backend, EVENTS.transferProgress, (p) => this.onIncomingProgress(p)),
    ];
  }

  stop(): void {
    for (const s of this.subscriptions) s.stop();
    this.subscriptions = [];
    clearTimeout(this.settleOutgoing);
    clearTimeout(this.settleIncoming);
    this.sending?.cancel();
    this.sending = undefined;
  }

  get currentPhase(): Phase {
    return this.phase;
  }

  enqueue(files: readonly PickedFile[], device: DeviceInfo): void {
    if (files.length === 0) return;
    const session = randomToken();
    const total = files.reduce((sum, file) => sum + file.size, 0);
    for (const file of files) this.queue.push({ file, to: device, session, count: files.length, total });
    this.set({ pending: this.queue.length });
    if (this.phase === "idle") this.startNext();
  }

  cancel(): void {
    if (this.shownIncoming !== undefined) {
      const id = this.shownIncoming;
      this.incoming.delete(id);
      this.shownIncoming = undefined;
      clearTimeout(this.settleIncoming);
      this.backend.call(COMMANDS.cancelTransfer, { id }).catch(() => {});
      this.phase = "idle";
      this.set({ transfer: null });
      this.callbacks.onCancel();
      if (this.queue.length > 0) this.startNext();
      return;
    }
    clearTimeout(this.settleOutgoing);
    this.sending?.cancel();
    this.sending = undefined;
    this.queue = [];
    this.phase = "idle";
    this.set({ transfer: null, pending: 0 });
    this.callbacks.onCancel();
  }

  private startNext(): void {
    const job = this.queue.shift();
    if (!job) {
      this.phase = "idle";
      this.sending = undefined;
      this.set({ transfer: null, pending: 0 });
      return;
    }
    const id = randomToken();
    this.phase = "transferring";
    this.set({
      pending: this.queue.length,
      transfer: { id, name: job.file.name, ext: job.file.ext, size: job.file.size, progress: 0, speed: 0, to: job.to.name, path: job.file.path, finished: false },
    });
    const current = () => this.state.transfer?.id === id && this.phase === "transferring";
    this.sending = this.sender(
      { id, path: job.file.path, deviceId: job.to.id, relPath: job.file.relPath, session: job.session, count: job.count, total: job.total },
      {
        progress: (progress, speed) => {
          if (current()) this.updateCard({ progress, speed });
        },
        completed: () => {
          if (!current()) return;
          this.phase = "settling";
          this.sending = undefined;
          this.updateCard({ progress: 100, speed: 0, finished: true });
          this.callbacks.onComplete(this.state.transfer!);
          this.settleOutgoing = setTimeout(() => this.startNext(), SETTLE_MS);
        },
        failed: (error) => {
          if (!current()) return;
          this.sending = undefined;
          this.callbacks.onError(classifyError(error));
          this.startNext();
        },
      },
    );
  }

  private updateCard(patch: Partial<TransferCard>): void {
    if (this.state.transfer) this.set({ transfer: { ...this.state.transfer, ...patch } });
  }

  private onIncoming(notice: IncomingTransfer): void {
    if (!notice || typeof notice.id !== "string") return;
    const name = incomingDisplayName(notice);
    const record: IncomingRecord = { name, ext: extensionOf(name), size: notice.size, from: notice.from, path: notice.path };
    this.incoming.set(notice.id, record);
    if (this.phase !== "idle") return;
    this.shownIncoming = notice.id;
    this.phase = "transferring";
    this.set({ transfer: { id: notice.id, name, ext: record.ext, size: record.size, progress: 0, speed: 0, to: record.from, path: record.path, finished: false } });
  }

  private onIncomingProgress(event: TransferProgress): void {
    const record = event && this.incoming.get(event.id);
    if (!record) return;
    const shown = this.shownIncoming === event.id;
    if (event.status === "completed") {
      this.incoming.delete(event.id);
      if (shown) {
        this.phase = "settling";
        this.updateCard({ progress: 100, speed: 0, finished: true });
      }
      this.callbacks.onReceived(record);
      if (shown) {
        this.settleIncoming = setTimeout(() => {
          this.shownIncoming = undefined;
          this.startNext();
        }, SETTLE_MS);
      }
    } else if (event.status === "failed") {
      this.incoming.delete(event.id);
      if (shown) {
        this.shownIncoming = undefined;
        this.startNext();
      }
    } else if (shown && this.phase === "transferring") {
      this.updateCard({ progress: event.progress, speed: event.speed });
    }
  }
}
