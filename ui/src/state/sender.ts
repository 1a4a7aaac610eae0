import { COMMANDS, EVENTS, subscribe, type Backend } from "../lib/bridge";
import { simulateSend, type SendHandle, type SendReport } from "../lib/demo";
import { AppError, errorForReason } from "../lib/errors";
import type { TransferProgress } from "../lib/types";

export interface SendRequest {
  id: string;
  path?: string;
  deviceId: string;
  relPath?: string;
  session: string;
  count: number;
  total?: number;
}

export type Sender = (request: SendRequest, report: SendReport) => SendHandle;

function asAppError(error: unknown): AppError {
  if (error instanceof AppError) return error;
  return new AppError("UNKNOWN", error instanceof Error ? error.message : String(error ?? ""));
}

// One file through the core. The progress subscription is confirmed before
// `send_file` is asked, so a transfer that ends at once still reports its end.
export function shellSender(backend: Backend): Sender {
  return (request, report) => {
    let done = false;
    const subscription = subscribe<TransferProgress>(backend, EVENTS.transferProgress, (event) => {
      if (done || event?.id !== request.id) return;
      if (event.status === "completed") {
        // The end says it all: a last progress report would redraw the card
        // once more for each small file.
        finish();
        report.completed();
      } else if (event.status === "failed") {
        finish();
        report.failed(errorForReason(event.reason));
      } else if (event.phase === "hashing" || event.phase === "waiting") {
        report.progress(event.progress, event.speed, { name: event.phase, progress: event.phaseProgress });
      } else {
        report.progress(event.progress, event.speed);
      }
    });
    const finish = () => {
      done = true;
      subscription.stop();
    };
    const args: Record<string, unknown> = {
      id: request.id,
      path: request.path,
      deviceId: request.deviceId,
      session: request.session,
      count: request.count,
    };
    if (request.relPath !== undefined) args.relPath = request.relPath;
    if (request.total !== undefined) args.total = request.total;
    subscription.ready
      .then(() => (done ? undefined : backend.call(COMMANDS.sendFile, args)))
      .catch((error: unknown) => {
        if (done) return;
        finish();
        report.failed(asAppError(error));
      });
    return {
      cancel() {
        if (done) return;
        finish();
        backend.call(COMMANDS.cancelTransfer, { id: request.id }).catch(() => {});
      },
    };
  };
}

export const demoSender: Sender = (_request, report) => simulateSend(report);
