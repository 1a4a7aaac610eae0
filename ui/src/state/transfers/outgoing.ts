import type { SendPhase } from "../../lib/demo";
import { AppError, classifyError, messageFor } from "../../lib/errors";
import { randomToken } from "../../lib/files";
import type { DeviceInfo, PickedFile } from "../../lib/types";
import type { SendRequest } from "../sender";
import { fileEnded, noFilesYet, type OutgoingBatch } from "./batch";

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

// One file that arrived at the other end, as the history records it.
export interface SentRecord {
  name: string;
  ext: string;
  size: number;
  to: string;
  path?: string;
}

export function outgoingBatch(files: readonly PickedFile[], device: DeviceInfo): OutgoingBatch {
  return {
    direction: "outgoing",
    key: randomToken(),
    peer: device.name,
    count: files.length,
    total: files.reduce((sum, f) => sum + (f.size || 0), 0),
    ...noFilesYet(),
    startedAt: 0,
    paths: files.map((f) => f.path),
    relPaths: files.map((f) => f.relPath),
    to: device,
    files: [...files],
    next: 0,
    accepted: false,
    stopped: false,
  };
}

// The card's words for what a send does before its data moves.
export function phaseText(phase: SendPhase, peer: string): string {
  if (phase.name === "waiting") return `En attente de l'accord de ${peer}…`;
  return `Calcul de l'empreinte… ${Math.round(phase.progress ?? 0)} %`;
}

// How many sends the batch may have in flight: one until the receiver has
// answered (so it asks once), then a few; none while a running batch has not
// yet ended enough of them to be worth topping up.
export function inFlightLimit(batch: OutgoingBatch): number {
  if (!batch.accepted) return 1;
  return batch.running.size > BATCH_IN_FLIGHT - BATCH_REFILL ? 0 : BATCH_IN_FLIGHT;
}

export function hasUnstarted(batch: OutgoingBatch): boolean {
  return batch.next < batch.files.length && !batch.stopped;
}

// Files not started yet.
export function unstartedCount(batch: OutgoingBatch): number {
  return batch.files.length - batch.next;
}

// The next file to start, or none when the batch has enough in flight.
export function takeNextFile(batch: OutgoingBatch, limit: number): PickedFile | undefined {
  if (batch.running.size >= limit || !hasUnstarted(batch)) return undefined;
  return batch.files[batch.next++];
}

export function sendRequest(batch: OutgoingBatch, id: string, file: PickedFile): SendRequest {
  return { id, path: file.path, deviceId: batch.to.id, relPath: file.relPath, session: batch.key, count: batch.count, total: batch.total };
}

export function sendCompleted(batch: OutgoingBatch, id: string, file: PickedFile): SentRecord {
  batch.running.delete(id);
  batch.accepted = true;
  fileEnded(batch, file, true);
  return { name: file.name, ext: file.ext, size: file.size, to: batch.peer, path: file.path };
}

// A failure against a device that is gone stops the batch instead of trying
// every remaining file against nobody.
export function sendFailed(batch: OutgoingBatch, id: string, file: PickedFile, error: unknown, deviceGone?: (deviceId: string) => boolean): void {
  batch.running.delete(id);
  fileEnded(batch, file, false);
  const appError = classifyError(error);
  batch.error ??= appError;
  if (appError.code === "DEVICE_NOT_FOUND" || deviceGone?.(batch.to.id)) stopOutgoing(batch);
}

// The device is gone: what runs is stopped and the rest is not tried.
function stopOutgoing(batch: OutgoingBatch): void {
  batch.stopped = true;
  batch.error = new AppError("DEVICE_NOT_FOUND", messageFor("DEVICE_NOT_FOUND"));
  for (const [, r] of batch.running) {
    r.handle?.cancel();
    fileEnded(batch, r, false);
  }
  batch.running.clear();
  for (const file of batch.files.slice(batch.next)) fileEnded(batch, file, false);
  batch.next = batch.files.length;
}
