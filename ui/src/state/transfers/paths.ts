import type { IncomingTransfer } from "../../lib/types";

function lastComponent(text: string, separators: RegExp): string {
  const parts = text.split(separators);
  return parts[parts.length - 1] ?? "";
}

export function incomingDisplayName(notice: Pick<IncomingTransfer, "name" | "path">): string {
  return lastComponent(notice.path ?? "", /[/\\]/) || lastComponent(notice.name ?? "", /\//) || (notice.name ?? "");
}

// The folder sent, when every relative path starts with the same one.
export function sentFolderName(relPaths: readonly (string | undefined)[]): string | undefined {
  const tops = relPaths.map((p) => (p && /[/\\]/.test(p) ? p.split(/[/\\]/)[0] : undefined));
  const first = tops[0];
  return first && tops.every((t) => t === first) ? first : undefined;
}

// The folder holding all of the paths, when there is more than one file.
export function commonFolder(paths: readonly (string | undefined)[]): string | undefined {
  if (paths.length < 2 || paths.some((p) => !p)) return undefined;
  const split = paths.map((p) => p!.split(/([/\\])/));
  let common = split[0].slice(0, -1);
  for (const parts of split.slice(1)) {
    let i = 0;
    while (i < common.length && i < parts.length - 1 && common[i] === parts[i]) i++;
    common = common.slice(0, i);
  }
  while (common.length > 0 && /^[/\\]$/.test(common[common.length - 1])) common = common.slice(0, -1);
  const folder = common.join("");
  return folder === "" ? undefined : folder;
}
