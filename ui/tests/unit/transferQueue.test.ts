import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeviceInfo, PickedFile } from "../../src/lib/types";
import { batchToast } from "../../src/state/batchToasts";
import { shellSender } from "../../src/state/sender";
import { TransferQueue } from "../../src/state/transferQueue";
import { batchFigures, cardPercent, type BatchSummary } from "../../src/state/transfers/figures";
import { INCOMING_IDLE_MS, type IncomingRecord } from "../../src/state/transfers/incoming";
import { BATCH_IN_FLIGHT, BATCH_REFILL, type SentRecord } from "../../src/state/transfers/outgoing";
import { commonFolder, incomingDisplayName, sentFolderName } from "../../src/state/transfers/paths";
import { SETTLE_MS } from "../../src/state/transfers/phase";
import { fakeBackend, flush } from "./fakeBackend";

const device: DeviceInfo = { id: "dev-1", name: "Bureau", initials: "BU", kind: "desktop", os: "linux", online: true, conn: "LAN", ping: 3, ip: "10.0.0.2", gradient: "from-indigo-500 to-blue-600" };
const other: DeviceInfo = { ...device, id: "dev-2", name: "Atelier" };
const file = (name: string, extra: Partial<PickedFile> = {}): PickedFile => ({ name, ext: name.split(".").pop()!, size: 1000, path: `/home/me/${name}`, ...extra });
const files = (n: number, prefix = "f") => Array.from({ length: n }, (_, i) => file(`${prefix}${i}.jpg`));

function setup(handlers: Parameters<typeof fakeBackend>[0] = {}, options: Parameters<typeof fakeBackend>[1] = {}, gone: Set<string> = new Set()) {
  const backend = fakeBackend(handlers, options);
  const seen = { sent: [] as SentRecord[], summaries: [] as BatchSummary[], cancels: 0, received: [] as IncomingRecord[] };
  const queue = new TransferQueue(
    backend,
    shellSender(backend),
    {
      onSent: (record) => seen.sent.push(record),
      onBatchEnd: (summary) => seen.summaries.push(summary),
      onCancel: () => (seen.cancels += 1),
      onReceived: (record) => seen.received.push(record),
    },
    { deviceGone: (id) => gone.has(id) },
  );
  queue.start();
  const sent = () => backend.callsOf("send_file") as Record<string, unknown>[];
  const progress = (id: unknown, status: string, pct = 0, speed = 0) =>
    backend.emit("transfer://progress", { id, status, progress: pct, speed });
  // Ids asked to send_file and not ended yet, oldest first.
  const ended = new Set<unknown>();
  const open = () => sent().map((a) => a.id).filter((id) => !ended.has(id) && !backend.callsOf("cancel_transfer").some((c) => c?.id === id));
  const end = async (id: unknown, status: "completed" | "failed") => {
    ended.add(id);
    progress(id, status, status === "completed" ? 100 : 0);
    await flush();
  };
  return { backend, queue, seen, sent, progress, open, end };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("TransferQueue: why a transfer failed", () => {
  it("the core's reason for a failed send or reception reaches the batch's toast", async () => {
    const { backend, queue, seen, sent, progress } = setup();
    queue.enqueue([file("a.pdf")], device);
    await flush();
    backend.emit("transfer://progress", { id: sent()[0].id, status: "failed", progress: 0, speed: 0, reason: "refused" });
    await flush();
    backend.emit("transfer://incoming", { id: "in-1", name: "photo.jpg", path: "/in/photo.jpg", size: 5, from: "10.0.0.9", count: 1 });
    progress("in-1", "failed");
    backend.emit("transfer://incoming", { id: "in-2", name: "big.iso", path: "/in/big.iso", size: 5, from: "10.0.0.7", count: 1 });
    backend.emit("transfer://progress", { id: "in-2", status: "failed", progress: 0, speed: 0, reason: "no_space" });
    await vi.runAllTimersAsync();
    expect(seen.summaries.map((s) => [s.error?.code, batchToast(s).msg])).toEqual([
      ["RECEPTION_REFUSED", "L'appareil destinataire a refusé la réception."],
      ["TRANSFER_INTERRUPTED", "Réception interrompue : photo.jpg"],
      ["INSUFFICIENT_DISK_SPACE", "Réception interrompue : big.iso. Espace disque insuffisant sur l'appareil de destination."],
    ]);
  });
});

describe("TransferQueue: phases before the data moves", () => {
  it("the card names hashing and the wait for the answer until the first data report, then shows its figures", async () => {
    const { backend, queue, sent } = setup();
    queue.enqueue([file("a.iso"), file("b.iso")], device);
    await flush();
    const id = sent()[0].id;
    const phase = (extra: Record<string, unknown>) => backend.emit("transfer://progress", { id, status: "transferring", progress: 0, speed: 0, ...extra });
    expect(queue.snapshot.transfer?.phase).toBeUndefined();
    phase({ phase: "hashing", phaseProgress: 44.6 });
    expect(queue.snapshot.transfer?.phase).toBe("Calcul de l'empreinte… 45 %");
    phase({ phase: "waiting" });
    expect(queue.snapshot.transfer?.phase).toBe("En attente de l'accord de Bureau…");
    backend.emit("transfer://progress", { id, status: "transferring", progress: 10, speed: 5 });
    expect(queue.snapshot.transfer?.progress).toBeGreaterThan(0);
    expect(queue.snapshot.transfer?.phase).toBeUndefined();
    // A later file's hashing leaves the row as it is once data has moved.
    phase({ phase: "hashing", phaseProgress: 10 });
    expect(queue.snapshot.transfer?.phase).toBeUndefined();
  });
});

describe("TransferQueue: outgoing batches", () => {
  it("sends three files as one session of count 3, the first alone until the receiver has answered", async () => {
    const { queue, sent, progress, end } = setup();
    queue.enqueue([file("a.pdf"), file("b.zip", { relPath: "Photos/b.zip" }), file("c.mkv")], device);
    await flush();
    expect(sent()).toHaveLength(1);
    expect(queue.snapshot.pending).toBe(2);
    const [first] = sent();
    expect(first).toMatchObject({ path: "/home/me/a.pdf", deviceId: "dev-1", count: 3, total: 3000 });
    expect(first).not.toHaveProperty("relPath");
    expect(queue.snapshot.transfer).toMatchObject({ name: "a.pdf", to: "Bureau", count: 3, ended: 0, progress: 0, finished: false });

    progress(first.id, "transferring", 40.5, 12);
    expect(queue.snapshot.transfer?.bytesDone).toBe(405);
    await end(first.id, "completed");
    // No pause: the rest goes at once, side by side.
    expect(sent()).toHaveLength(3);
    const [, second, third] = sent();
    expect(second).toMatchObject({ relPath: "Photos/b.zip", session: first.session, count: 3 });
    expect(third).toMatchObject({ session: first.session, count: 3 });
    expect(new Set(sent().map((a) => a.id)).size).toBe(3);
  });

  // Each case: what becomes of the files, in the order they end.
  it.each([
    { outcomes: ["completed", "completed", "completed", "completed"], done: 4, failed: 0, settles: true },
    { outcomes: ["failed", "completed", "completed", "completed"], done: 3, failed: 1, settles: true },
    { outcomes: ["completed", "failed", "completed", "failed"], done: 2, failed: 2, settles: true },
    { outcomes: ["failed", "failed", "failed", "failed"], done: 0, failed: 4, settles: false },
  ] as const)("$outcomes: no pause inside the batch, one summary, a pause only after the last", async ({ outcomes, done, failed, settles }) => {
    const { queue, seen, sent, open, end } = setup();
    queue.enqueue(files(4), device);
    await flush();
    for (const outcome of outcomes) {
      const [id] = open();
      expect(id).toBeDefined(); // the next file is already under way, no timer needed
      expect(seen.summaries).toEqual([]);
      await end(id, outcome);
    }
    expect(sent()).toHaveLength(4);
    expect(seen.summaries).toHaveLength(1);
    expect(seen.summaries[0]).toMatchObject({ count: 4, peer: "Bureau", stopped: false });
    expect([seen.summaries[0].done.length, seen.summaries[0].failed.length]).toEqual([done, failed]);
    expect(seen.sent).toHaveLength(done);
    if (settles) {
      expect(queue.snapshot.transfer).toMatchObject({ finished: true, ended: 4, failed, count: 4 });
      await vi.advanceTimersByTimeAsync(SETTLE_MS - 1);
      expect(queue.snapshot.transfer).not.toBeNull();
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(queue.snapshot.transfer).toBeNull();
    expect(queue.currentPhase).toBe("idle");
  });

  it(`keeps at most ${BATCH_IN_FLIGHT} files of a batch in flight`, async () => {
    const { queue, sent, open, end } = setup();
    const n = BATCH_IN_FLIGHT + 8;
    queue.enqueue(files(n), device);
    await flush();
    let most = 0;
    while (open().length > 0) {
      most = Math.max(most, open().length);
      await end(open()[0], "completed");
    }
    expect(most).toBe(BATCH_IN_FLIGHT);
    expect(sent()).toHaveLength(n);
    expect(new Set(sent().map((a) => a.id)).size).toBe(n);
    expect(new Set(sent().map((a) => a.session)).size).toBe(1);
    expect(sent().every((a) => a.count === n)).toBe(true);
  });

  it(`tops a running batch up ${BATCH_REFILL} sends at a time, in one turn`, async () => {
    const { queue, seen, sent, open, end } = setup();
    const n = BATCH_IN_FLIGHT + BATCH_REFILL + 2;
    queue.enqueue(files(n), device);
    await flush();
    await end(open()[0], "completed");
    expect(sent()).toHaveLength(1 + BATCH_IN_FLIGHT);
    for (let i = 1; i < BATCH_REFILL; i++) await end(open()[0], "completed");
    // Asked for nothing new yet: the core still has plenty in hand.
    expect(sent()).toHaveLength(1 + BATCH_IN_FLIGHT);
    expect(open()).toHaveLength(BATCH_IN_FLIGHT - BATCH_REFILL + 1);
    await end(open()[0], "completed");
    // Those asked together are asked in the same turn.
    expect(sent()).toHaveLength(1 + BATCH_IN_FLIGHT + BATCH_REFILL);
    expect(open()).toHaveLength(BATCH_IN_FLIGHT);
    while (open().length > 0) await end(open()[0], "completed");
    expect(sent()).toHaveLength(n);
    expect(seen.summaries).toMatchObject([{ count: n, failed: [] }]);
    expect(seen.summaries[0].done).toHaveLength(n);
  });

  it("starts the next batch at once when one ends, and shows how many wait", async () => {
    const { queue, seen, sent, open, end } = setup();
    queue.enqueue(files(2, "a"), device);
    queue.enqueue([file("b.pdf")], other);
    await flush();
    expect(queue.snapshot).toMatchObject({ waiting: 1, pending: 2 });
    await end(open()[0], "completed");
    await end(open()[0], "completed");
    expect(seen.summaries.map((s) => s.peer)).toEqual(["Bureau"]);
    expect(sent()).toHaveLength(3);
    expect(sent()[2]).toMatchObject({ deviceId: "dev-2", count: 1 });
    expect(queue.snapshot).toMatchObject({ waiting: 0, pending: 0, transfer: { name: "b.pdf", to: "Atelier", finished: false } });
    expect(sent()[2].session).not.toBe(sent()[0].session);
  });

  it("starts a batch queued while the last card settles at once", async () => {
    const { queue, sent, open, end } = setup();
    queue.enqueue([file("a.pdf")], device);
    await flush();
    await end(open()[0], "completed");
    expect(queue.currentPhase).toBe("settling");
    queue.enqueue([file("b.pdf")], other);
    await flush();
    expect(sent()).toHaveLength(2);
    expect(queue.snapshot.transfer).toMatchObject({ name: "b.pdf", finished: false });
    await end(open()[0], "completed");
    expect(queue.snapshot.transfer).toMatchObject({ name: "b.pdf", finished: true });
  });

  it("reports a refused send_file as a vanished device: one error, the rest of the batch not tried", async () => {
    const { queue, seen, sent } = setup({ send_file: () => { throw "Appareil introuvable"; } });
    queue.enqueue([file("a.pdf"), file("b.pdf")], device);
    await flush();
    await flush();
    expect(sent()).toHaveLength(1);
    expect(seen.summaries).toHaveLength(1);
    expect(seen.summaries[0]).toMatchObject({ stopped: true, done: [], failed: ["a.pdf", "b.pdf"], error: { code: "DEVICE_NOT_FOUND" } });
    expect(queue.snapshot.transfer).toBeNull();
    expect(queue.currentPhase).toBe("idle");
  });

  it("stops a batch whose device went away mid-way: running sends cancelled, one summary", async () => {
    const gone = new Set<string>();
    const { backend, queue, seen, sent, open, end } = setup({}, {}, gone);
    const n = BATCH_IN_FLIGHT + 6;
    queue.enqueue(files(n), device);
    await flush();
    await end(open()[0], "completed");
    expect(open()).toHaveLength(BATCH_IN_FLIGHT);
    const [failing, ...others] = open();
    gone.add("dev-1");
    await end(failing, "failed");
    expect(backend.callsOf("cancel_transfer").map((c) => c?.id)).toEqual(others);
    expect(seen.summaries).toHaveLength(1);
    expect(seen.summaries[0]).toMatchObject({ stopped: true, count: n });
    expect([seen.summaries[0].done.length, seen.summaries[0].failed.length]).toEqual([1, n - 1]);
    // Late ends of the stopped sends change nothing.
    for (const id of others) await end(id, "failed");
    expect(seen.summaries).toHaveLength(1);
    expect(sent()).toHaveLength(1 + BATCH_IN_FLIGHT);
  });

  it("cancelling cancels the shown batch only; another device's batch starts and late events change nothing", async () => {
    const { backend, queue, seen, sent, progress, open, end } = setup();
    queue.enqueue(files(3, "a"), device);
    queue.enqueue(files(2, "b"), other);
    await flush();
    const id = open()[0];
    queue.cancel();
    await flush();
    expect(seen.cancels).toBe(1);
    expect(backend.callsOf("cancel_transfer")).toEqual([{ id }]);
    expect(sent()).toHaveLength(2);
    expect(sent()[1]).toMatchObject({ deviceId: "dev-2", count: 2 });
    expect(queue.snapshot).toMatchObject({ waiting: 0, pending: 1, transfer: { to: "Atelier", count: 2 } });
    progress(id, "completed", 100);
    progress(id, "transferring", 50, 3);
    expect(queue.snapshot.transfer).toMatchObject({ to: "Atelier", ended: 0, bytesDone: 0 });
    expect(seen.sent).toEqual([]);
    await end(open()[0], "completed");
    await end(open()[0], "completed");
    expect(seen.summaries.map((s) => [s.peer, s.done.length])).toEqual([["Atelier", 2]]);
  });

  it("cancelling the last batch leaves nothing and no card", async () => {
    const { queue, seen, sent } = setup();
    queue.enqueue(files(3), device);
    await flush();
    queue.cancel();
    await vi.advanceTimersByTimeAsync(5000);
    expect(queue.snapshot).toEqual({ transfer: null, pending: 0, waiting: 0 });
    expect(sent()).toHaveLength(1);
    expect([seen.cancels, seen.summaries.length]).toEqual([1, 0]);
  });

  it("ignores late events of a finished transfer", async () => {
    const { queue, seen, sent, progress, end } = setup();
    queue.enqueue([file("a.pdf"), file("b.pdf")], device);
    queue.enqueue([file("c.pdf")], other);
    await flush();
    const first = sent()[0].id;
    await end(first, "completed");
    progress(first, "transferring", 12, 5);
    progress(first, "failed");
    progress(first, "completed", 100);
    expect(queue.snapshot.transfer).toMatchObject({ ended: 1, failed: 0, bytesDone: 1000 });
    expect(seen.sent).toHaveLength(1);
    expect(seen.summaries).toEqual([]);
  });

  it("calls a transfer finished only on \"completed\", never on its percentage", async () => {
    const { queue, seen, sent, progress } = setup();
    queue.enqueue([file("huge.iso")], device);
    await flush();
    progress(sent()[0].id, "transferring", 99.5, 80);
    expect(queue.snapshot.transfer).toMatchObject({ progress: 99.5, speed: 80, finished: false });
    expect(seen.sent).toEqual([]);
    progress(sent()[0].id, "failed");
    expect(seen.sent).toEqual([]);
    expect(seen.summaries).toMatchObject([{ failed: ["huge.iso"], error: { code: "TRANSFER_INTERRUPTED" } }]);
    expect(queue.snapshot.transfer).toBeNull();
  });

  it("asks send_file only once the progress subscription is confirmed, so an instant end is not lost", async () => {
    const { backend, queue, seen, sent } = setup(
      {
        // A core that finishes before send_file has even answered.
        send_file: (args) => {
          backend.emit("transfer://progress", { id: args?.id, status: "completed", progress: 100, speed: 0 });
          return null;
        },
      },
      { holdSubscriptions: true },
    );
    backend.confirmAll(); // the queue's own subscriptions
    queue.enqueue([file("tiny.txt"), file("next.txt")], device);
    await flush();
    expect(sent()).toHaveLength(0);
    backend.confirmAll();
    await flush();
    expect(sent()).toHaveLength(1);
    expect(seen.sent.map((c) => c.name)).toEqual(["tiny.txt"]);
    backend.confirmAll();
    await flush();
    expect(seen.summaries).toHaveLength(1);
    expect(backend.listenerCount("transfer://progress")).toBe(1); // only the queue's own is left
  });

  it("ignores an empty enqueue", async () => {
    const { queue, sent } = setup();
    queue.enqueue([], device);
    await flush();
    expect(sent()).toEqual([]);
    expect(queue.snapshot).toEqual({ transfer: null, pending: 0, waiting: 0 });
  });
});

describe("TransferQueue: receptions", () => {
  const notice = (id: string, name: string, extra: Record<string, unknown> = {}) => ({ id, name, path: `/recu/${name}`, size: 100, from: "10.0.0.9", ...extra });

  it("tracks an incoming notice during an outgoing transfer without showing it, and still reports it", async () => {
    const { backend, queue, seen, sent, progress } = setup();
    queue.enqueue([file("a.pdf")], device);
    await flush();
    backend.emit("transfer://incoming", { id: "in-1", name: "x/photo.PNG", path: "/home/me/Downloads/Ondira/photo.PNG", size: 5, from: "10.0.0.9", count: 1 });
    expect(queue.snapshot.transfer?.name).toBe("a.pdf");
    progress("in-1", "transferring", 50, 3);
    expect(queue.snapshot.transfer).toMatchObject({ name: "a.pdf", progress: 0 });
    progress("in-1", "completed", 100);
    expect(seen.received).toEqual([{ name: "photo.PNG", ext: "png", size: 5, from: "10.0.0.9", path: "/home/me/Downloads/Ondira/photo.PNG" }]);
    expect(seen.summaries).toMatchObject([{ incoming: true, done: ["photo.PNG"] }]);
    expect(queue.snapshot.transfer?.name).toBe("a.pdf");
    progress(sent()[0].id, "completed", 100);
    expect(seen.sent).toHaveLength(1);
  });

  it("shows an incoming transfer when idle, holds it 1800 ms after completion, then starts waiting jobs", async () => {
    const { backend, queue, seen, sent, progress } = setup();
    backend.emit("transfer://incoming", { id: "in-2", name: "rapport.pdf", path: "C:\\Users\\me\\rapport.pdf", size: 9, from: "10.0.0.7", session: "s", count: 1 });
    expect(queue.snapshot.transfer).toMatchObject({ name: "rapport.pdf", to: "10.0.0.7", incoming: true, finished: false });
    queue.enqueue([file("a.pdf")], device);
    await flush();
    expect(sent()).toHaveLength(0);
    expect(queue.snapshot.waiting).toBe(1);
    progress("in-2", "transferring", 30, 2);
    expect(queue.snapshot.transfer?.progress).toBe(30);
    progress("in-2", "completed", 100);
    // Something waits: no pause.
    await flush();
    expect(seen.received).toHaveLength(1);
    expect(sent()).toHaveLength(1);
    expect(queue.snapshot.transfer?.name).toBe("a.pdf");
  });

  it("shows the files of one received session as one card and reports them once", async () => {
    const { backend, queue, seen, progress } = setup();
    for (let i = 0; i < 3; i++) backend.emit("transfer://incoming", notice(`in-${i}`, `Photos/p${i}.jpg`, { session: "s1", count: 4 }));
    expect(queue.snapshot.transfer).toMatchObject({ incoming: true, count: 4, ended: 0, size: 300, name: "p2.jpg" });
    progress("in-0", "completed", 100);
    progress("in-1", "failed");
    expect(queue.snapshot.transfer).toMatchObject({ count: 4, ended: 2, failed: 1, bytesDone: 100 });
    progress("in-2", "completed", 100);
    backend.emit("transfer://incoming", notice("in-3", "Photos/p3.jpg", { session: "s1", count: 4 }));
    expect(seen.summaries).toEqual([]);
    progress("in-3", "completed", 100);
    expect(seen.received.map((r) => r.name)).toEqual(["p0.jpg", "p2.jpg", "p3.jpg"]);
    expect(seen.summaries).toHaveLength(1);
    expect(seen.summaries[0]).toMatchObject({ incoming: true, peer: "10.0.0.9", count: 4, failed: ["p1.jpg"], folder: "/recu/Photos", folderName: "Photos" });
    expect(queue.snapshot.transfer).toMatchObject({ finished: true, ended: 4, failed: 1 });
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    expect(queue.snapshot.transfer).toBeNull();
  });

  it("ends a reception of unknown size after a quiet spell; a failed one is reported, not dropped", async () => {
    const { backend, queue, seen, progress } = setup();
    backend.emit("transfer://incoming", notice("in-a", "a.bin"));
    progress("in-a", "failed");
    expect(queue.snapshot.transfer).toMatchObject({ ended: 1, failed: 1 });
    await vi.advanceTimersByTimeAsync(INCOMING_IDLE_MS - 1);
    expect(seen.summaries).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.summaries).toMatchObject([{ incoming: true, count: 1, done: [], failed: ["a.bin"] }]);
    expect(queue.snapshot.transfer).toBeNull();
    expect(seen.received).toEqual([]);
  });

  it("lets waiting sends go between two files of a reception, and still reports the reception once", async () => {
    const { backend, queue, seen, sent, progress } = setup();
    backend.emit("transfer://incoming", notice("in-7", "a.bin", { session: "s3", count: 2 }));
    queue.enqueue([file("out.pdf")], device);
    await flush();
    expect(sent()).toHaveLength(0);
    progress("in-7", "completed", 100);
    await flush();
    expect(sent()).toHaveLength(1);
    expect(queue.snapshot.transfer).toMatchObject({ name: "out.pdf", incoming: false });
    backend.emit("transfer://incoming", notice("in-8", "b.bin", { session: "s3", count: 2 }));
    progress("in-8", "completed", 100);
    expect(seen.summaries).toMatchObject([{ incoming: true, count: 2, done: ["a.bin", "b.bin"] }]);
    expect(queue.snapshot.transfer?.name).toBe("out.pdf");
  });

  it("cancelling a shown reception cancels its files and refuses the rest of its session", async () => {
    const { backend, queue, seen, progress } = setup();
    backend.emit("transfer://incoming", notice("in-4", "b.bin", { session: "s2", count: 3 }));
    backend.emit("transfer://incoming", notice("in-5", "c.bin", { session: "s2", count: 3 }));
    queue.cancel();
    await flush();
    expect(backend.callsOf("cancel_transfer")).toEqual([{ id: "in-4" }, { id: "in-5" }]);
    expect(queue.snapshot.transfer).toBeNull();
    expect(seen.cancels).toBe(1);
    backend.emit("transfer://incoming", notice("in-6", "d.bin", { session: "s2", count: 3 }));
    await flush();
    expect(backend.callsOf("cancel_transfer")).toContainEqual({ id: "in-6" });
    progress("in-4", "completed", 100);
    expect(queue.snapshot.transfer).toBeNull();
    expect([seen.received, seen.summaries]).toEqual([[], []]);
  });

  it("names an incoming file after the last component of its path, else of its name", () => {
    expect(incomingDisplayName({ path: "C:\\a\\b\\c.txt", name: "z" })).toBe("c.txt");
    expect(incomingDisplayName({ path: "", name: "dir/sub/d.txt" })).toBe("d.txt");
    expect(incomingDisplayName({ path: "/ends/with/", name: "e.txt" })).toBe("e.txt");
  });
});

describe("where a batch is", () => {
  it.each([
    [["/h/Photos/a.jpg", "/h/Photos/sub/b.jpg"], "/h/Photos"],
    [["C:\\u\\P\\a.jpg", "C:\\u\\P\\b.jpg"], "C:\\u\\P"],
    [["/a.jpg", "/b.jpg"], undefined],
    [["/h/a.jpg"], undefined],
    [["/h/a.jpg", undefined], undefined],
  ])("commonFolder(%j) is %j", (paths, folder) => expect(commonFolder(paths)).toBe(folder));

  it.each([
    [["Photos/a.jpg", "Photos/x/b.jpg"], "Photos"],
    [["Photos/a.jpg", "Autres/b.jpg"], undefined],
    [["a.jpg", "b.jpg"], undefined],
    [[undefined], undefined],
  ])("sentFolderName(%j) is %j", (rel, name) => expect(sentFolderName(rel)).toBe(name));
});

describe("the card's batch figures", () => {
  it("reads a count, bytes over the total and the percentage at the start, mid-way and at the end", async () => {
    const { queue, open, end, progress } = setup();
    queue.enqueue(files(4), device);
    await flush();
    const at = () => {
      const card = queue.snapshot.transfer!;
      return { ...batchFigures(card), percent: cardPercent(card) };
    };
    expect(at()).toEqual({ files: "0 / 4 fichiers", bytes: "0 B / 4 KB", percent: 0 });
    await end(open()[0], "completed");
    await end(open()[0], "completed");
    progress(open()[0], "transferring", 50, 1);
    expect(at()).toEqual({ files: "2 / 4 fichiers", bytes: "3 KB / 4 KB", percent: 63 });
    while (open().length > 0) await end(open()[0], "completed");
    expect(at()).toEqual({ files: "4 / 4 fichiers", bytes: "4 KB / 4 KB", percent: 100 });
  });

  it("reads the files that arrived, not those over, on the card of a batch that ended with failures", async () => {
    const { queue, open, end } = setup();
    queue.enqueue(files(4), device);
    await flush();
    for (const outcome of ["completed", "failed", "completed", "completed"] as const) await end(open()[0], outcome);
    const card = queue.snapshot.transfer!;
    expect(card).toMatchObject({ finished: true, ended: 4, arrived: 3, failed: 1 });
    expect(batchFigures(card).files).toBe("3 / 4 fichiers");
  });

  it("counts a failed file as over but not as arrived once the batch ends", () => {
    const card = { count: 30, ended: 30, arrived: 28, failed: 2, bytesDone: 28_000, size: 30_000 };
    expect(batchFigures({ ...card, finished: true })).toEqual({ files: "28 / 30 fichiers", bytes: "28 KB / 30 KB" });
    expect(batchFigures({ ...card, ended: 12, finished: false }).files).toBe("12 / 30 fichiers");
  });
});

describe("the card's percentage", () => {
  it.each([
    [{ progress: 99.5, finished: false }, 99],
    [{ progress: 100, finished: false }, 99],
    [{ progress: 42.4, finished: false }, 42],
    [{ progress: 100, finished: true }, 100],
  ])("%j reads %d", (card, percent) => expect(cardPercent(card)).toBe(percent));
});
