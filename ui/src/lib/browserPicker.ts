import type { PickedFile } from "./types";
import { pickedFromDropped } from "./files";

// The demo's file and folder pickers: a hidden file input. A closed dialog
// gives the window its focus back; if nothing was chosen 300 ms later the
// answer is the empty list. Only the first outcome counts.
export function pickInBrowser(folder: boolean): Promise<PickedFile[]> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = true;
    if (folder) input.setAttribute("webkitdirectory", "");
    input.style.display = "none";
    let settled = false;
    const finish = (files: PickedFile[]) => {
      if (settled) return;
      settled = true;
      window.removeEventListener("focus", onFocus);
      input.remove();
      resolve(files);
    };
    const onFocus = () => setTimeout(() => finish([]), 300);
    input.addEventListener("change", () => finish(droppedFiles(input.files)));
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
