import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readReceiveFolderState } from "../../src/lib/payloads";
import type { ReceiveFolderState } from "../../src/lib/types";
import { folderProblemText, RECEIVE_FOLDER_RECHECK_MS, ReceiveFolderCheck } from "../../src/state/receiveFolder";
import { fakeBackend, flush } from "./fakeBackend";

const ok = (folder: string): ReceiveFolderState => ({ folder, problem: null, detail: "" });

describe("what the settings row says of the receive folder", () => {
  it.each([
    [{ folder: "/srv/in", problem: null, detail: "" }, ok("/srv/in"), null],
    [{ folder: "/srv/in", problem: "missing", detail: "Permission denied" }, { folder: "/srv/in", problem: "missing", detail: "Permission denied" }, "Ce dossier n'existe pas et ne peut pas être créé."],
    [{ folder: "/srv/in", problem: "not_folder", detail: "" }, { folder: "/srv/in", problem: "not_folder", detail: "" }, "Ce chemin ne désigne pas un dossier."],
    [{ folder: "/srv/in", problem: "not_writable", detail: "Read-only file system" }, { folder: "/srv/in", problem: "not_writable", detail: "Read-only file system" }, "Ondira ne peut pas écrire dans ce dossier."],
    // A later core's reason is still a folder that refuses the files.
    [{ folder: "/srv/in", problem: "on_fire" }, { folder: "/srv/in", problem: "not_writable", detail: "" }, "Ondira ne peut pas écrire dans ce dossier."],
    // An older core's answer without the field, or a malformed one: no claim.
    [{ folder: "/srv/in" }, ok("/srv/in"), null],
  ])("%j", (answer, read, opening) => {
    const state = readReceiveFolderState(answer);
    expect(state).toEqual(read);
    const text = folderProblemText(state!);
    if (opening === null) expect(text).toBeNull();
    else expect(text).toBe(`${opening} Les fichiers envoyés seront refusés tant qu'il en est ainsi.`);
  });

  it("reads nothing from what is not a record", () => {
    for (const bad of [null, "x", 3, ["missing"]]) expect(readReceiveFolderState(bad)).toBeUndefined();
  });
});

describe("ReceiveFolderCheck", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps the newest answer when an older one arrives late, and claims nothing when the core fails", async () => {
    const pending: ((value: unknown) => void)[] = [];
    let fail = false;
    const backend = fakeBackend({
      check_receive_folder: () => {
        if (fail) throw new Error("gone");
        return new Promise((resolve) => pending.push(resolve));
      },
    });
    const check = new ReceiveFolderCheck(backend);
    const first = check.refresh();
    const second = check.refresh();
    pending[1]!({ folder: "/new", problem: null, detail: "" });
    await second;
    pending[0]!({ folder: "/old", problem: "not_writable", detail: "" });
    await first;
    expect(check.snapshot).toEqual(ok("/new"));

    const third = check.refresh();
    pending[2]!({ folder: "/new", problem: "not_folder", detail: "" });
    await third;
    expect(check.snapshot.problem).toBe("not_folder");
    fail = true;
    const said = vi.spyOn(console, "error").mockImplementation(() => {});
    await check.refresh();
    expect(check.snapshot.problem).toBeNull();
    expect(said).toHaveBeenCalledOnce();
  });

  it("asks while watched: at once, on every focus and every few seconds, and no more once stopped", async () => {
    const backend = fakeBackend({ check_receive_folder: () => ok("/srv/in") });
    const target = new EventTarget();
    const stop = new ReceiveFolderCheck(backend).watch(target as unknown as Window);
    await flush();
    expect(backend.callsOf("check_receive_folder")).toHaveLength(1);
    target.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(RECEIVE_FOLDER_RECHECK_MS);
    expect(backend.callsOf("check_receive_folder")).toHaveLength(3);
    stop();
    target.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(RECEIVE_FOLDER_RECHECK_MS * 3);
    expect(backend.callsOf("check_receive_folder")).toHaveLength(3);
  });
});
