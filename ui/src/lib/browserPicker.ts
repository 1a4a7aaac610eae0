import type { PickedFile } from "./types";
import { EMPTY_FOLDER_ERROR, pickedFromDropped } from "./files";

// The demo's file and folder pickers: a hidden file input. A closed dialog
// gives the window its focus back; if nothing was chosen 300 ms later the
// answer is the empty list. A folder chosen without any file in it fails as
// the core's folder pick does. Only the first outcome counts.
export function pickInBrowser(folder: boolean): Promise<PickedFile[]> {
  return new Promise((resolve, reject) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = true;
    if (folder) input.setAttribute("webkitdirectory", "");
    input.style.display = "none";
    let settled = false;
    const finish = (files: PickedFile[] | Error) => {
      if (settled) return;
      settled = true;
      window.removeEventListener("focus", onFocus);
      input.remove();
      if (files instanceof Error) reject(files);
      else resolve(files);
    };
    const onFocus = () => setTimeout(() => finish([]), 300);
    input.addEventListener("change", () => {
      const files = droppedFiles(input.files);
      finish(folder && files.length === 0 ? new Error(EMPTY_FOLDER_ERROR) : files);
    });
    window.addEventListener("focus", onFocus);
    document.body.appendChild(input);
    input.click();
  });
}

export function droppedFiles(list: FileList | null | undefined): PickedFile[] {
  return Array.from(list ?? []).map((file) =>
    pickedFromDropped({ name: file.name, size: file.size, type: file.type, relPath: file.webkitRelativePath || undefined }),
  );
}
