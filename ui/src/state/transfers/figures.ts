import type { AppError } from "../../lib/errors";
import { formatSize, percentOf } from "../../lib/format";
import { filesEnded, folderOf, isIncoming, type Batch, type RunningFile } from "./batch";
import { sentFolderName } from "./paths";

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
  // Files over, sent or received and failed alike; of them, those that made
  // it and those that failed.
  ended: number;
  arrived: number;
  failed: number;
  // Bytes of the files that made it and of those under way so far.
  bytesDone: number;
  // Set only when the batch is over: a percentage near 100 is not success.
  finished: boolean;
  // Until the batch's first data report, what it does instead ("Calcul de
  // l'empreinte… 45 %", "En attente de l'accord de Bureau…"), shown in
  // place of the speed and the time left.
  phase?: string;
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

// Until the core reports the end a card never reads 100 %, however close its
// percentage is: the end of a file and its verification may still fail.
export function cardPercent(card: Pick<TransferCard, "progress" | "finished">): number {
  return card.finished ? 100 : Math.min(99, percentOf(card.progress));
}

// The figures a batch card shows under the file now travelling: while it
// runs, the files over; once it is over, the files that made it.
export function batchFigures(card: Pick<TransferCard, "count" | "ended" | "arrived" | "bytesDone" | "size" | "finished">): { files: string; bytes: string } {
  const files = `${card.finished ? card.arrived : card.ended} / ${card.count} fichiers`;
  return { files, bytes: `${formatSize(card.bytesDone)} / ${formatSize(card.size)}` };
}

// Percentage of a file under way, as far as it can be trusted.
function percentUnderWay(running: RunningFile): number {
  return Math.min(100, Math.max(0, running.progress || 0));
}

function batchProgress(batch: Batch, running: RunningFile[], bytesDone: number): number {
  const ended = filesEnded(batch);
  if (isIncoming(batch) && batch.announced) {
    // Sizes of files not announced yet are unknown: count in files.
    const inFlight = running.reduce((sum, r) => sum + percentUnderWay(r) / 100, 0);
    return ((ended + inFlight) / batch.count) * 100;
  }
  if (batch.total > 0) return ((bytesDone + batch.bytesFailed) / batch.total) * 100;
  return isIncoming(batch) ? 0 : (ended / batch.count) * 100;
}

function batchSpeed(batch: Batch, running: RunningFile[], bytesDone: number, now: number): number {
  if (batch.count === 1) return running[0]?.speed ?? 0;
  const seconds = (now - batch.startedAt) / 1000;
  return seconds >= 0.5 ? bytesDone / seconds / 1e6 : 0;
}

export function cardOf(batch: Batch, now: number, finished: boolean): TransferCard {
  const running = [...batch.running.values()];
  const bytesDone = batch.bytesArrived + running.reduce((sum, r) => sum + (r.size * percentUnderWay(r)) / 100, 0);
  const progress = batchProgress(batch, running, bytesDone);
  const speed = batchSpeed(batch, running, bytesDone, now);
  // Sent files go in the order they were asked for, the core holding the
  // later ones back: the oldest one still under way is the one on the wire.
  const current = isIncoming(batch) ? (batch.current ?? running[running.length - 1]) : (running[0] ?? batch.current);
  const card: TransferCard = {
    id: batch.key,
    name: current?.name ?? "",
    ext: current?.ext ?? "",
    size: batch.total,
    progress: finished ? 100 : Math.min(100, progress),
    speed: finished ? 0 : speed,
    to: batch.peer,
    incoming: isIncoming(batch),
    count: batch.count,
    ended: filesEnded(batch),
    arrived: batch.arrived.length,
    failed: batch.failed.length,
    bytesDone: finished ? batch.bytesArrived : bytesDone,
    finished,
  };
  const path = batch.count === 1 ? batch.paths[0] : folderOf(batch);
  if (path !== undefined) card.path = path;
  if (!finished && !isIncoming(batch) && !batch.moved && current?.phase !== undefined) card.phase = current.phase;
  return card;
}

export function summaryOf(batch: Batch, error: AppError | undefined, stopped: boolean): BatchSummary {
  const summary: BatchSummary = {
    batch: batch.key,
    incoming: isIncoming(batch),
    peer: batch.peer,
    count: batch.count,
    done: [...batch.arrived],
    failed: [...batch.failed],
    bytes: batch.bytesArrived,
    stopped,
  };
  if (error) summary.error = error;
  const folder = folderOf(batch);
  if (folder !== undefined) summary.folder = folder;
  const folderName = sentFolderName(batch.relPaths);
  if (folderName !== undefined) summary.folderName = folderName;
  return summary;
}
