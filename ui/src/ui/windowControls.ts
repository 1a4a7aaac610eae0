// Loaded on first use of a title-bar button, as its own chunk.
export type WindowOperation = "minimize" | "toggleMaximize" | "close";

export function runWindowOperation(operation: WindowOperation): void {
  const controls = window.__ONDIRA__?.window;
  if (!controls) return;
  try {
    void Promise.resolve(controls[operation]()).catch(() => {});
  } catch {
    // A failed window operation is not shown.
  }
}
