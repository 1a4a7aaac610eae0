import { randomToken } from "../lib/files";
import { Observable } from "../lib/observable";

export type ToastKind = "success" | "error" | "info";

export interface Toast {
  id: string;
  kind: ToastKind;
  msg: string;
}

export const TOAST_MS = 5000;

export class Toasts extends Observable<{ toasts: Toast[] }> {
  constructor() {
    super({ toasts: [] });
  }

  show(kind: ToastKind, msg: string): void {
    const toast: Toast = { id: randomToken(), kind, msg };
    this.set({ toasts: [...this.state.toasts, toast] });
    setTimeout(() => this.dismiss(toast.id), TOAST_MS);
  }

  dismiss(id: string): void {
    if (this.state.toasts.some((t) => t.id === id)) this.set({ toasts: this.state.toasts.filter((t) => t.id !== id) });
  }
}
