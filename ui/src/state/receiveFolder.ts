import { COMMANDS, type Backend } from "../lib/bridge";
import { Observable } from "../lib/observable";
import { readReceiveFolderState } from "../lib/payloads";
import { reportFault } from "../lib/report";
import type { ReceiveFolderState } from "../lib/types";

// Asked again this often while the settings are open, so a folder mended
// (or unplugged) elsewhere shows without reopening them.
export const RECEIVE_FOLDER_RECHECK_MS = 5_000;

// Whether received files can land in the receive folder. Asked only while
// someone looks (the settings panel is open), on opening, on every change of
// folder, when the window gets the focus back and every few seconds.
export class ReceiveFolderCheck extends Observable<ReceiveFolderState> {
  private asked = 0;

  constructor(private readonly backend: Backend) {
    super({ folder: "", problem: null, detail: "" });
  }

  async refresh(): Promise<void> {
    if (!this.backend.shell) return;
    // Only the newest question's answer counts: an older one may speak of
    // the folder chosen before.
    const mine = ++this.asked;
    let answer: ReceiveFolderState | undefined;
    try {
      answer = readReceiveFolderState(await this.backend.call<unknown>(COMMANDS.checkReceiveFolder));
    } catch (error) {
      // Nothing is claimed about a folder the core could not look at.
      reportFault("check_receive_folder failed", error);
      answer = { folder: "", problem: null, detail: "" };
    }
    if (mine !== this.asked || !answer) return;
    const s = this.state;
    if (answer.folder !== s.folder || answer.problem !== s.problem || answer.detail !== s.detail) this.set(answer);
  }

  // Starts looking; the returned function stops.
  watch(target: Pick<Window, "addEventListener" | "removeEventListener"> = window): () => void {
    if (!this.backend.shell) return () => {};
    const again = () => void this.refresh();
    const timer = setInterval(again, RECEIVE_FOLDER_RECHECK_MS);
    target.addEventListener("focus", again);
    again();
    return () => {
      clearInterval(timer);
      target.removeEventListener("focus", again);
    };
  }
}

// What the settings row says: why, then what it means for the user.
export function folderProblemText(state: ReceiveFolderState): string | null {
  const why =
    state.problem === "missing"
      ? "Ce dossier n'existe pas et ne peut pas être créé."
      : state.problem === "not_folder"
        ? "Ce chemin ne désigne pas un dossier."
        : state.problem === "not_writable"
          ? "Ondira ne peut pas écrire dans ce dossier."
          : null;
  return why && `${why} Les fichiers envoyés seront refusés tant qu'il en est ainsi.`;
}
