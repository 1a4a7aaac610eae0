import { AppError, messageFor } from "./errors";
import type { PickedFile } from "./types";

export function randomToken(): string {
  return Math.random().toString(36).slice(2);
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return "bin";
  return name.slice(dot + 1).toLowerCase();
}

export type FileKind = "video" | "image" | "archive" | "document" | "file";

export interface FileKindStyle {
  kind: FileKind;
  fg: string;
  bg: string;
}

const KIND_TABLE: ReadonlyArray<readonly [readonly string[], FileKindStyle]> = [
  [["mp4", "mov", "avi", "mkv"], { kind: "video", fg: "text-rose-400", bg: "bg-rose-400/10" }],
  [["jpg", "png", "gif", "svg", "fig", "psd"], { kind: "image", fg: "text-violet-400", bg: "bg-violet-400/10" }],
  [["zip", "rar", "7z", "tar", "gz"], { kind: "archive", fg: "text-amber-400", bg: "bg-amber-400/10" }],
  [["pdf"], { kind: "document", fg: "text-red-400", bg: "bg-red-400/10" }],
  [["pptx", "docx", "xlsx"], { kind: "document", fg: "text-blue-400", bg: "bg-blue-400/10" }],
];

const PLAIN_FILE: FileKindStyle = { kind: "file", fg: "text-slate-400", bg: "bg-slate-400/10" };

export function fileKindStyle(ext: string): FileKindStyle {
  return KIND_TABLE.find(([exts]) => exts.includes(ext))?.[1] ?? PLAIN_FILE;
}

export type DeviceKindIcon = "laptop" | "server" | "desktop";

export function deviceKindIcon(kind: string): DeviceKindIcon {
  return kind === "laptop" ? "laptop" : kind === "server" ? "server" : "desktop";
}

// 100 GiB.
export const SIZE_LIMIT = 107374182400;

export interface Rejected {
  file: PickedFile;
  error: AppError;
}

export interface Validation {
  valid: PickedFile[];
  rejected: Rejected[];
}

export function validateFiles(files: readonly PickedFile[]): Validation {
  const valid: PickedFile[] = [];
  const rejected: Rejected[] = [];
  for (const file of files) {
    if (file.size > SIZE_LIMIT) {
      rejected.push({ file, error: new AppError("FILE_TOO_LARGE", `${file.name} — ${messageFor("FILE_TOO_LARGE")}`) });
    } else {
      valid.push(file);
    }
  }
  return { valid, rejected };
}

// The core's failure text for a folder pick that found no file (an empty
// answer already means a cancelled dialog).
export const EMPTY_FOLDER_ERROR = "Le dossier choisi ne contient aucun fichier";

export function isEmptyFolderError(error: unknown): boolean {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  return text === EMPTY_FOLDER_ERROR;
}

// A file dropped in a browser carries a name, a size and perhaps a relative
// path, never an absolute one.
export interface DroppedFile {
  name: string;
  size: number;
  relPath?: string;
  type?: string;
}

export function pickedFromDropped(file: DroppedFile): PickedFile {
  const picked: PickedFile = { name: file.name, ext: extensionOf(file.name), size: file.size, type: file.type ?? "" };
  if (file.relPath) picked.relPath = file.relPath;
  return picked;
}
