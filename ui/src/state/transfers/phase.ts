import type { Batch } from "./batch";

// How long the finished card stays once nothing else is waiting.
export const SETTLE_MS = 1800;

export type Phase = "idle" | "transferring" | "settling";

// The one batch the card shows and where it stands: under way, or over and
// staying a moment before the card goes.
export class CardPhase {
  private current: Phase = "idle";
  private batch: Batch | null = null;
  private timer?: ReturnType<typeof setTimeout>;

  get phase(): Phase {
    return this.current;
  }

  get shown(): Batch | null {
    return this.batch;
  }

  isShown(batch: Batch): boolean {
    return this.batch === batch;
  }

  // The card shows the batch as over.
  isFinished(batch: Batch): boolean {
    return this.current === "settling" && this.batch === batch;
  }

  // What a cancel would stop: nothing once the shown batch is over.
  get cancellable(): Batch | null {
    return this.current === "settling" ? null : this.batch;
  }

  // A new batch goes to the card at once when nothing is shown, or when a
  // finished sent batch only settles.
  get takesNewBatch(): boolean {
    return this.current === "idle" || (this.current === "settling" && this.batch?.direction !== "incoming");
  }

  show(batch: Batch): void {
    this.batch = batch;
    this.current = "transferring";
  }

  clear(): void {
    this.batch = null;
    this.current = "idle";
  }

  // The shown batch is over: it stays a moment, then `then` runs.
  settle(then: () => void): void {
    this.current = "settling";
    this.timer = setTimeout(() => {
      this.clear();
      then();
    }, SETTLE_MS);
  }

  stopSettling(): void {
    clearTimeout(this.timer);
  }
}
