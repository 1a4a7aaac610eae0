import { AppError, errorForReason, messageFor } from "../../lib/errors";
import { extensionOf, randomToken } from "../../lib/files";
import type { IncomingTransfer } from "../../lib/types";
import { fileEnded, filesEnded, noFilesYet, type IncomingBatch, type RunningFile } from "./batch";
import { incomingDisplayName } from "./paths";

// A received batch whose size is unknown is over after this long without news.
export const INCOMING_IDLE_MS = 4000;
// A received batch still owed files waits this long for the next one (the
// sender hashes a file before it connects).
export const INCOMING_WAIT_MS = 30_000;

export type IncomingNotice = IncomingTransfer & { session?: string; count?: number };

export interface IncomingRecord {
  name: string;
  ext: string;
  size: number;
  from: string;
  path: string;
}

// The files of one session from one sender are one batch; a sender that
// names no session has one batch at a time.
export function incomingSource(notice: IncomingNotice): string {
  const from = String(notice.from ?? "");
  return typeof notice.session === "string" && notice.session !== "" ? `${from}|${notice.session}` : from;
}

export function incomingBatch(notice: IncomingNotice, now: number): IncomingBatch {
  const count = Number(notice.count);
  const announced = Number.isInteger(count) && count >= 1;
  return {
    direction: "incoming",
    key: randomToken(),
    source: incomingSource(notice),
    peer: String(notice.from ?? ""),
    count: announced ? count : 0,
    total: 0,
    ...noFilesYet(),
    startedAt: now,
    paths: [],
    relPaths: [],
    announced,
    seen: 0,
  };
}

// A notice of the batch: its file is now under way.
export function addNotice(batch: IncomingBatch, notice: IncomingNotice): void {
  clearTimeout(batch.timer);
  const name = incomingDisplayName(notice);
  const size = Number(notice.size) || 0;
  const running: RunningFile = { name, ext: extensionOf(name), size, path: notice.path, progress: 0, speed: 0 };
  batch.running.set(notice.id, running);
  batch.current = running;
  batch.seen += 1;
  batch.total += size;
  batch.paths.push(notice.path);
  batch.relPaths.push(notice.name);
  if (!batch.announced || batch.seen > batch.count) batch.count = batch.seen;
}

// A file of the batch ended; the record of one that arrived.
export function receptionEnded(batch: IncomingBatch, id: string, running: RunningFile, completed: boolean, reason?: string): IncomingRecord | undefined {
  batch.running.delete(id);
  fileEnded(batch, running, completed);
  // The first failure says why the batch did not all arrive.
  if (!completed) batch.error ??= errorForReason(reason);
  return completed ? { name: running.name, ext: running.ext, size: running.size, from: batch.peer, path: running.path ?? "" } : undefined;
}

// Whether every file the core announced has ended.
export function allAnnouncedEnded(batch: IncomingBatch): boolean {
  return batch.announced && filesEnded(batch) >= batch.count;
}

// How long the batch waits for a next file before it is over.
export function nextFileWait(batch: IncomingBatch): number {
  return batch.announced ? INCOMING_WAIT_MS : INCOMING_IDLE_MS;
}

// The batch is over: its count is what came, and the error it reports.
export function closeIncoming(batch: IncomingBatch): AppError | undefined {
  clearTimeout(batch.timer);
  batch.count = Math.max(batch.count, filesEnded(batch));
  if (batch.failed.length === 0) return undefined;
  return batch.error ?? new AppError("TRANSFER_INTERRUPTED", messageFor("TRANSFER_INTERRUPTED"));
}
