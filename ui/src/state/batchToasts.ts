import { displayMessage, messageFor } from "../lib/errors";
import type { ToastKind } from "./toasts";
import type { BatchSummary } from "./transfers/figures";

export interface ToastText {
  kind: ToastKind;
  msg: string;
  // Names of the files that failed, reachable from the toast.
  details?: string[];
}

function counted(n: number, word: string): string {
  return `${n} ${word}${n > 1 ? "s" : ""}`;
}

// A received file that did not arrive, and why when the core said more than
// an interruption (its disk, its folder).
function receptionFailed(s: BatchSummary): string {
  const interrupted = `Réception interrompue : ${s.failed[0]}`;
  const code = s.error?.code;
  return code === undefined || code === "TRANSFER_INTERRUPTED" ? interrupted : `${interrupted}. ${messageFor(code)}`;
}

// The one toast that closes a batch. A single file keeps its own words.
export function batchToast(s: BatchSummary): ToastText {
  const ok = s.done.length;
  const failed = s.failed.length;
  if (s.stopped) {
    const sent = ok > 0 ? ` ${ok} / ${s.count} fichiers envoyés.` : "";
    return { kind: "error", msg: `${messageFor("DEVICE_NOT_FOUND")}${sent}`, details: s.failed };
  }
  if (s.count === 1 && ok + failed === 1) {
    if (s.incoming) return ok === 1 ? { kind: "success", msg: `Reçu : ${s.done[0]}` } : { kind: "error", msg: receptionFailed(s) };
    return ok === 1 ? { kind: "success", msg: `Envoyé : ${s.done[0]}` } : { kind: "error", msg: displayMessage(s.error) };
  }
  if (failed === 0) {
    return { kind: "success", msg: s.incoming ? `${ok} fichiers reçus de ${s.peer}` : `${ok} fichiers envoyés à ${s.peer}` };
  }
  const verb = s.incoming ? "reçu" : "envoyé";
  return { kind: "error", msg: `${counted(ok, verb)}, ${failed} en échec`, details: s.failed };
}
