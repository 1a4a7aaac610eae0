// Failures the user is not told about still leave a trace for whoever opens
// the web inspector: one console line each, never an exception.
export function reportFault(what: string, detail?: unknown): void {
  try {
    if (detail === undefined) console.error(`[ondira] ${what}`);
    else console.error(`[ondira] ${what}:`, detail);
  } catch {
    // A console that throws is no reason to break the page.
  }
}
