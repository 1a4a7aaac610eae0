import { COMMANDS, type Backend } from "../lib/bridge";
import { pickedFromDropped, validateFiles, type DroppedFile, type Validation } from "../lib/files";
import { Observable } from "../lib/observable";
import { readPickedFiles } from "../lib/payloads";
import type { PickedFile } from "../lib/types";

export interface FileSelectionState {
  files: PickedFile[];
  summary: { count: number; totalSize: number };
  // A file or folder dialog is open; a second one would answer for the same
  // user twice.
  picking: boolean;
}

export type BrowserPicker = (folder: boolean) => Promise<PickedFile[]>;

export class FileSelection extends Observable<FileSelectionState> {
  constructor(
    private readonly backend: Backend,
    private readonly browserPicker: BrowserPicker,
  ) {
    super({ files: [], summary: { count: 0, totalSize: 0 }, picking: false });
  }

  chooseFiles(): Promise<Validation> {
    return this.pick(COMMANDS.pickFiles, false);
  }

  chooseFolder(): Promise<Validation> {
    return this.pick(COMMANDS.pickFolder, true);
  }

  acceptDropped(files: readonly DroppedFile[]): Validation {
    return this.accept(files.map(pickedFromDropped));
  }

  // Files the shell hands over from a desktop drop, already described.
  accept(files: readonly PickedFile[]): Validation {
    const result = validateFiles(files);
    if (result.valid.length > 0) {
      const totalSize = result.valid.reduce((sum, f) => sum + f.size, 0);
      this.set({ files: result.valid, summary: { count: result.valid.length, totalSize } });
    }
    return result;
  }

  clear(): void {
    this.set({ files: [], summary: { count: 0, totalSize: 0 } });
  }

  private async pick(command: typeof COMMANDS.pickFiles | typeof COMMANDS.pickFolder, folder: boolean): Promise<Validation> {
    this.set({ picking: true });
    try {
      const answer = this.backend.shell ? await this.backend.call<unknown>(command) : await this.browserPicker(folder);
      const files = readPickedFiles(answer);
      if (!files) throw new Error(`${command} answered something other than a list`);
      return this.accept(files);
    } finally {
      this.set({ picking: false });
    }
  }
}
