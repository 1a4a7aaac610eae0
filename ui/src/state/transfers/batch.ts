import type { SendHandle } from "../../lib/demo";
import type { AppError } from "../../lib/errors";
import type { DeviceInfo, PickedFile } from "../../lib/types";
import { commonFolder } from "./paths";

// One file of a batch under way: sent, or announced by the core and arriving.
export interface RunningFile {
  name: string;
  ext: string;
  size: number;
  path?: string;
  progress: number;
  speed: number;
  handle?: SendHandle;
  // What the file's send does while no byte moves, as the card says it.
  phase?: string;
}

interface BatchBase {
  key: string;
  // The other device: the target's name, or the sender for a reception.
  peer: string;
  count: number;
  total: number;
  // Names of the files that made it and of those that did not.
  arrived: string[];
  failed: string[];
  bytesArrived: number;
  bytesFailed: number;
  // Files under way, by transfer id.
  running: Map<string, RunningFile>;
  // Latest file started (for a reception, the latest announced).
  current?: RunningFile;
  startedAt: number;
  paths: (string | undefined)[];
  relPaths: (string | undefined)[];
  // commonFolder of `paths`, worked out once per change of them: the card
  // is redrawn many times per file of a large batch.
  folder?: { of: number; is: string | undefined };
}

// Files queued together for one device, sent as one session.
export interface OutgoingBatch extends BatchBase {
  direction: "outgoing";
  to: DeviceInfo;
  files: PickedFile[];
  // Index in `files` of the first file not started yet.
  next: number;
  // A file went through: the receiver has answered for the whole session.
  accepted: boolean;
  // A data report came: from then on the card's row shows speed and time
  // left, never a phase again.
  moved?: boolean;
  error?: AppError;
  // The device went away and the rest of the batch was not tried.
  stopped: boolean;
}

// Files of one session from one sender, as the core announces them.
export interface IncomingBatch extends BatchBase {
  direction: "incoming";
  // The sender and its session, as the notices name them.
  source: string;
  // Counted from the notices when the core does not say.
  announced: boolean;
  seen: number;
  timer?: ReturnType<typeof setTimeout>;
  // Why the first file that did not arrive failed, as the core said.
  error?: AppError;
}

export type Batch = OutgoingBatch | IncomingBatch;

type Tallies = Pick<BatchBase, "arrived" | "failed" | "bytesArrived" | "bytesFailed" | "running">;

// A batch's counts before any of its files has started.
export function noFilesYet(): Tallies {
  return { arrived: [], failed: [], bytesArrived: 0, bytesFailed: 0, running: new Map() };
}

export function isIncoming(batch: Batch): batch is IncomingBatch {
  return batch.direction === "incoming";
}

// A file of the batch is over, one way or the other.
export function fileEnded(batch: Batch, file: Pick<RunningFile, "name" | "size">, arrived: boolean): void {
  if (arrived) {
    batch.arrived.push(file.name);
    batch.bytesArrived += file.size;
  } else {
    batch.failed.push(file.name);
    batch.bytesFailed += file.size;
  }
}

// Files over, sent or received and failed alike.
export function filesEnded(batch: Batch): number {
  return batch.arrived.length + batch.failed.length;
}

export function folderOf(batch: Batch): string | undefined {
  if (batch.folder?.of !== batch.paths.length) batch.folder = { of: batch.paths.length, is: commonFolder(batch.paths) };
  return batch.folder.is;
}
