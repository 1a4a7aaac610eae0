import { extensionOf } from "./files";
import { reportFault } from "./report";
import type { AppSettings, DeviceInfo, FolderProblem, HistoryEntry, IncomingTransfer, LocalDevice, PairedDevice, PickedFile, ReceiveFolderState, TransferProgress, TrustedDevice } from "./types";

// What arrives from the core is checked before the page draws it: a record
// the screens could not draw (a missing name, a size that is not a number)
// is dropped here instead of breaking the page later. Each reader answers
// the cleaned value, or undefined when nothing usable is left.

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

function count(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined;
}

function listOf<T>(value: unknown, read: (item: unknown) => T | undefined): T[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: T[] = [];
  for (const item of value) {
    const one = read(item);
    if (one !== undefined) out.push(one);
    else reportFault("dropped a malformed record", item);
  }
  return out;
}

export function readDevice(value: unknown): DeviceInfo | undefined {
  if (!isRecord(value) || typeof value.id !== "string" || value.id === "") return undefined;
  const device: DeviceInfo = {
    id: value.id,
    name: text(value.name, value.id),
    initials: text(value.initials),
    kind: text(value.kind),
    os: text(value.os),
    online: value.online === true,
    conn: text(value.conn),
    ping: count(value.ping) ?? 0,
    ip: text(value.ip),
    gradient: text(value.gradient),
  };
  // Older cores send neither; the page then marks nothing and pairs with nobody.
  if (typeof value.trusted === "boolean") device.trusted = value.trusted;
  if (typeof value.protocol === "number" && Number.isInteger(value.protocol) && value.protocol >= 1) device.protocol = value.protocol;
  return device;
}

export const readDeviceList = (value: unknown) => listOf(value, readDevice);

export function readPickedFile(value: unknown): PickedFile | undefined {
  if (!isRecord(value) || typeof value.name !== "string") return undefined;
  const size = count(value.size);
  if (size === undefined) return undefined;
  const file: PickedFile = { name: value.name, ext: text(value.ext, extensionOf(value.name)), size, type: text(value.type) };
  if (typeof value.path === "string") file.path = value.path;
  if (typeof value.relPath === "string") file.relPath = value.relPath;
  return file;
}

export const readPickedFiles = (value: unknown) => listOf(value, readPickedFile);

export function readProgress(value: unknown): TransferProgress | undefined {
  if (!isRecord(value) || typeof value.id !== "string" || typeof value.status !== "string") return undefined;
  const progress = typeof value.progress === "number" && Number.isFinite(value.progress) ? Math.max(0, Math.min(100, value.progress)) : undefined;
  // An end needs no figures; a running transfer without a percentage is not drawable.
  if (progress === undefined && value.status === "transferring") return undefined;
  const event: TransferProgress = { id: value.id, status: value.status, progress: progress ?? (value.status === "completed" ? 100 : 0), speed: count(value.speed) ?? 0 };
  if (typeof value.reason === "string") event.reason = value.reason;
  if (typeof value.phase === "string") event.phase = value.phase;
  if (typeof value.phaseProgress === "number" && Number.isFinite(value.phaseProgress)) event.phaseProgress = Math.max(0, Math.min(100, value.phaseProgress));
  return event;
}

export function readIncoming(value: unknown): IncomingTransfer | undefined {
  if (!isRecord(value) || typeof value.id !== "string") return undefined;
  const incoming: IncomingTransfer = { id: value.id, name: text(value.name), path: text(value.path), size: count(value.size) ?? 0, from: text(value.from) };
  if (typeof value.session === "string") incoming.session = value.session;
  const files = count(value.count);
  if (files !== undefined) incoming.count = files;
  return incoming;
}

export function readHistoryEntry(value: unknown): HistoryEntry | undefined {
  if (!isRecord(value) || typeof value.id !== "string" || typeof value.name !== "string") return undefined;
  const entry: HistoryEntry = {
    id: value.id,
    name: value.name,
    ext: text(value.ext, extensionOf(value.name)),
    size: count(value.size) ?? 0,
    to: text(value.to),
    ago: text(value.ago),
  };
  if (typeof value.from === "string") entry.from = value.from;
  if (typeof value.status === "string") entry.status = value.status;
  if (typeof value.timestamp === "string") entry.timestamp = value.timestamp;
  if (typeof value.path === "string") entry.path = value.path;
  return entry;
}

export const readHistory = (value: unknown) => listOf(value, readHistoryEntry);

// A time the core could not give is left out rather than shown as 1970.
function instant(value: unknown): number | undefined {
  const ms = count(value);
  return ms !== undefined && ms > 0 ? ms : undefined;
}

export function readTrustedDevice(value: unknown): TrustedDevice | undefined {
  if (!isRecord(value) || typeof value.id !== "string" || value.id === "") return undefined;
  const device: TrustedDevice = { id: value.id, name: text(value.name, value.id) || value.id, fingerprint: text(value.fingerprint) };
  const paired = instant(value.paired);
  if (paired !== undefined) device.paired = paired;
  const lastSeen = instant(value.lastSeen);
  if (lastSeen !== undefined) device.lastSeen = lastSeen;
  return device;
}

export const readTrustedDevices = (value: unknown) => listOf(value, readTrustedDevice);

export function readPairedDevice(value: unknown): PairedDevice | undefined {
  if (!isRecord(value) || typeof value.id !== "string" || value.id === "") return undefined;
  return { id: value.id, name: text(value.name, value.id) || value.id, fingerprint: text(value.fingerprint) };
}

export function readLocalDevice(value: unknown): LocalDevice | undefined {
  if (!isRecord(value)) return undefined;
  return { ip: text(value.ip), fingerprint: text(value.fingerprint) };
}

const FOLDER_PROBLEMS: readonly FolderProblem[] = ["missing", "not_folder", "not_writable"];

// A problem this page does not know (a later core's) is still a problem: it
// is shown as the folder not being writable, the one thing the user can do
// something about.
export function readReceiveFolderState(value: unknown): ReceiveFolderState | undefined {
  if (!isRecord(value)) return undefined;
  const problem = value.problem === null || value.problem === undefined ? null : FOLDER_PROBLEMS.find((p) => p === value.problem) ?? "not_writable";
  return { folder: text(value.folder), problem, detail: text(value.detail) };
}

// Only the fields of the right type are taken; the rest keep the page's value.
export function readSettings(value: unknown): Partial<AppSettings> | undefined {
  if (!isRecord(value)) return undefined;
  const out: Partial<AppSettings> = {};
  if (typeof value.deviceName === "string") out.deviceName = value.deviceName;
  if (typeof value.receiveFolder === "string") out.receiveFolder = value.receiveFolder;
  if (typeof value.autoDiscovery === "boolean") out.autoDiscovery = value.autoDiscovery;
  if (typeof value.autoAccept === "boolean") out.autoAccept = value.autoAccept;
  if (typeof value.autoAcceptTrusted === "boolean") out.autoAcceptTrusted = value.autoAcceptTrusted;
  if (value.theme === "dark" || value.theme === "light") out.theme = value.theme;
  if (typeof value.limitSpeed === "boolean") out.limitSpeed = value.limitSpeed;
  if (typeof value.limitValue === "number" && Number.isFinite(value.limitValue)) out.limitValue = Math.max(1, Math.min(1000, Math.round(value.limitValue)));
  return out;
}
