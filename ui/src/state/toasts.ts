import { randomToken } from "../lib/files";
import { Observable } from "../lib/observable";

export type ToastKind = "success" | "error" | "info";

export interface Toast {
  id: string;
  kind: ToastKind;
  msg: string;
  // Names behind the message (the files of a batch that failed).
  details?: string[];
}

export const TOAST_MS = 5000;
// A toast listing names stays long enough to read them.
export const TOAST_DETAILS_MS = 10_000;

export class Toasts extends Observable<{ toasts: Toast[] }> {
  constructor() {
    super({ toasts: [] });
  }

  show(kind: ToastKind, msg: string, details?: readonly string[]): void {
    const toast: Toast = { id: randomToken(), kind, msg };
    if (details && details.length > 0) toast.details = [...details];
    this.set({ toasts: [...this.state.toasts, toast] });
    setTimeout(() => this.dismiss(toast.id), toast.details ? TOAST_DETAILS_MS : TOAST_MS);
  }

  dismiss(id: string): void {
    if (this.state.toasts.some((t) => t.id === id)) this.set({ toasts: this.state.toasts.filter((t) => t.id !== id) });
  }
}
