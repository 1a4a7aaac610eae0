import { Archive, File, FileImage, FileText, FileVideo, HardDrive, Laptop, Monitor, type LucideIcon } from "lucide-react";
import { deviceKindIcon, type FileKind } from "../lib/files";

const FILE_ICONS: Record<FileKind, LucideIcon> = {
  video: FileVideo,
  image: FileImage,
  archive: Archive,
  document: FileText,
  file: File,
};

export function fileKindIcon(kind: FileKind): LucideIcon {
  return FILE_ICONS[kind];
}

const DEVICE_ICONS = { laptop: Laptop, server: HardDrive, desktop: Monitor } as const;

export function deviceIcon(kind: string): LucideIcon {
  return DEVICE_ICONS[deviceKindIcon(kind)];
}
