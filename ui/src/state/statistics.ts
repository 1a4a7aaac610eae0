import { COMMANDS, type Backend } from "../lib/bridge";
import { formatStatBytes } from "../lib/format";
import { Observable } from "../lib/observable";
import { reportFault } from "../lib/report";
import type { Stats } from "../lib/types";

export interface StatisticsState {
  network: string;
  received: string;
  sent: string;
}

const DEMO_FIGURES: StatisticsState = { network: "1 Gbit/s", received: "1.2 GB", sent: "3.8 GB" };
// In the window nothing is known until the core answers.
const UNKNOWN: StatisticsState = { network: "—", received: "—", sent: "—" };

export class Statistics extends Observable<StatisticsState> {
  constructor(private readonly backend: Backend) {
    super(backend.shell ? UNKNOWN : DEMO_FIGURES);
  }

  async refresh(): Promise<void> {
    if (!this.backend.shell) return;
    try {
      const stats = await this.backend.call<Stats>(COMMANDS.getStats);
      this.set({
        network: typeof stats.network === "string" && stats.network ? stats.network : "—",
        received: formatStatBytes(Number(stats.received) || 0),
        sent: formatStatBytes(Number(stats.sent) || 0),
      });
    } catch (error) {
      // The figures stay as they were.
      reportFault("get_stats failed", error);
    }
  }
}
