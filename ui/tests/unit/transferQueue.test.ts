import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppError } from "../../src/lib/errors";
import type { DeviceInfo, PickedFile } from "../../src/lib/types";
import { shellSender } from "../../src/state/sender";
import { TransferQueue, cardPercent, incomingDisplayName, type IncomingRecord, type TransferCard } from "../../src/state/transferQueue";
import { fakeBackend, flush } from "./fakeBackend";

const device: DeviceInfo = { id: "dev-1", name: "Bureau", initials: "BU", kind: "desktop", os: "linux", online: true, conn: "LAN", ping: 3, ip: "10.0.0.2", gradient: "from-indigo-500 to-blue-600" };
const file = (name: string, extra: Partial<PickedFile> = {}): PickedFile => ({ name, ext: name.split(".").pop()!, size: 1000, path: `/home/me/${name}`, ...extra });

function setup(handlers: Parameters<typeof fakeBackend>[0] = {}, options: Parameters<typeof fakeBackend>[1] = {}) {
  const backend = fakeBackend(handlers, options);
  const seen = { complete: [] as TransferCard[], errors: [] as AppError[], cancels: 0, received: [] as IncomingRecord[] };
  const queue = new TransferQueue(backend, shellSender(backend), {
    onComplete: (card) => seen.complete.push(card),
    onError: (error) => seen.errors.push(error),
    onCancel: () => (seen.cancels += 1),
    onReceived: (record) => seen.received.push(record),
  });
  queue.start();
  const sent = () => backend.callsOf("send_file") as Record<string, unknown>[];
  const progress = (id: unknown, status: string, pct = 0, speed = 0) =>
    backend.emit("transfer://progress", { id, status, progress: pct, speed });
  return { backend, queue, seen, sent, progress };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("TransferQueue", () => {
  it("sends three files as one session of count 3, the next 1800 ms after a completion", async () => {
    const { queue, seen, sent, progress } = setup();
    queue.enqueue([file("a.pdf"), file("b.zip", { relPath: "Photos/b.zip" }), file("c.mkv")], device);
    await flush();
    expect(sent()).toHaveLength(1);
    expect(queue.snapshot.pending).toBe(2);
    const [first] = sent();
    expect(first).toMatchObject({ path: "/home/me/a.pdf", deviceId: "dev-1", count: 3, total: 3000 });
    expect(first).not.toHaveProperty("relPath");
    expect(queue.snapshot.transfer).toMatchObject({ id: first.id, name: "a.pdf", to: "Bureau", progress: 0, finished: false });

    progress(first.id, "transferring", 40.5, 12);
    expect(queue.snapshot.transfer).toMatchObject({ progress: 40.5, speed: 12 });
    progress(first.id, "completed", 100);
    expect(queue.snapshot.transfer).toMatchObject({ progress: 100, speed: 0, finished: true });
    expect(seen.complete.map((c) => c.name)).toEqual(["a.pdf"]);

    await vi.advanceTimersByTimeAsync(1799);
    expect(sent()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent()).toHaveLength(2);
    const [, second] = sent();
    expect(second).toMatchObject({ relPath: "Photos/b.zip", session: first.session, count: 3 });
    expect(second.id).not.toBe(first.id);
  });

  it("starts the next file at once after a failure, reported as an interruption", async () => {
    const { queue, seen, sent, progress } = setup();
    queue.enqueue([file("a.pdf"), file("b.pdf")], device);
    await flush();
    progress(sent()[0].id, "failed");
    await flush();
    expect(seen.errors.map((e) => e.code)).toEqual(["TRANSFER_INTERRUPTED"]);
    expect(sent()).toHaveLength(2);
    expect(queue.snapshot.transfer?.name).toBe("b.pdf");
  });

  it("reports a refused send_file with its classified error and goes on", async () => {
    const { queue, seen, sent } = setup({ send_file: () => { throw "Appareil introuvable"; } });
    queue.enqueue([file("a.pdf"), file("b.pdf")], device);
    await flush();
    await flush();
    expect(seen.errors.map((e) => e.code)).toEqual(["DEVICE_NOT_FOUND", "DEVICE_NOT_FOUND"]);
    expect(sent()).toHaveLength(2);
    expect(queue.snapshot.transfer).toBeNull();
    expect(queue.currentPhase).toBe("idle");
  });

  it("cancelling during the first of three files drops the batch and the card", async () => {
    const { backend, queue, seen, sent, progress } = setup();
    queue.enqueue([file("a.pdf"), file("b.pdf"), file("c.pdf")], device);
    await flush();
    const id = sent()[0].id;
    queue.cancel();
    expect(queue.snapshot).toEqual({ transfer: null, pending: 0 });
    expect(seen.cancels).toBe(1);
    expect(backend.callsOf("cancel_transfer")).toEqual([{ id }]);
    // A late event of the cancelled transfer changes nothing.
    progress(id, "completed", 100);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent()).toHaveLength(1);
    expect(seen.complete).toEqual([]);
    expect(queue.snapshot.transfer).toBeNull();
  });

  it("ignores late events of a finished transfer", async () => {
    const { queue, seen, sent, progress } = setup();
    queue.enqueue([file("a.pdf"), file("b.pdf")], device);
    await flush();
    const first = sent()[0].id;
    progress(first, "completed", 100);
    await vi.advanceTimersByTimeAsync(1800);
    progress(first, "transferring", 12, 5);
    progress(first, "failed");
    expect(queue.snapshot.transfer).toMatchObject({ name: "b.pdf", progress: 0 });
    expect(seen.errors).toEqual([]);
    expect(seen.complete).toHaveLength(1);
  });

  it("calls a transfer finished only on \"completed\", never on its percentage", async () => {
    const { queue, seen, sent, progress } = setup();
    queue.enqueue([file("huge.iso")], device);
    await flush();
    progress(sent()[0].id, "transferring", 99.5, 80);
    expect(queue.snapshot.transfer).toMatchObject({ progress: 99.5, finished: false });
    expect(seen.complete).toEqual([]);
    progress(sent()[0].id, "failed");
    expect(seen.complete).toEqual([]);
    expect(seen.errors).toHaveLength(1);
  });

  it("asks send_file only once the progress subscription is confirmed, so an instant end is not lost", async () => {
    const { backend, queue, seen, sent, progress } = setup(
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
    expect(seen.complete.map((c) => c.name)).toEqual(["tiny.txt"]);
    expect(backend.listenerCount("transfer://progress")).toBe(1); // only the queue's own is left
    void progress;
  });

  it("tracks an incoming notice during an outgoing transfer without showing it, and still reports it", async () => {
    const { backend, queue, seen, sent, progress } = setup();
    queue.enqueue([file("a.pdf")], device);
    await flush();
    backend.emit("transfer://incoming", { id: "in-1", name: "x/photo.PNG", path: "/home/me/Downloads/Ondira/photo.PNG", size: 5, from: "10.0.0.9" });
    expect(queue.snapshot.transfer?.name).toBe("a.pdf");
    progress("in-1", "transferring", 50, 3);
    expect(queue.snapshot.transfer).toMatchObject({ name: "a.pdf", progress: 0 });
    progress("in-1", "completed", 100);
    expect(seen.received).toEqual([{ name: "photo.PNG", ext: "png", size: 5, from: "10.0.0.9", path: "/home/me/Downloads/Ondira/photo.PNG" }]);
    expect(queue.snapshot.transfer?.name).toBe("a.pdf");
    progress(sent()[0].id, "completed", 100);
    expect(seen.complete).toHaveLength(1);
  });

  it("shows an incoming transfer when idle, holds it 1800 ms after completion, then starts waiting jobs", async () => {
    const { backend, queue, seen, sent, progress } = setup();
    backend.emit("transfer://incoming", { id: "in-2", name: "rapport.pdf", path: "C:\\Users\\me\\rapport.pdf", size: 9, from: "10.0.0.7" });
    expect(queue.snapshot.transfer).toMatchObject({ id: "in-2", name: "rapport.pdf", to: "10.0.0.7", finished: false });
    queue.enqueue([file("a.pdf")], device);
    await flush();
    expect(sent()).toHaveLength(0);
    progress("in-2", "transferring", 30, 2);
    expect(queue.snapshot.transfer?.progress).toBe(30);
    progress("in-2", "completed", 100);
    expect(queue.snapshot.transfer).toMatchObject({ progress: 100, finished: true });
    expect(seen.received).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1800);
    await flush();
    expect(sent()).toHaveLength(1);
    expect(queue.snapshot.transfer?.name).toBe("a.pdf");
  });

  it("removes a failed incoming card at once without a message; cancelling one asks the core", async () => {
    const { backend, queue, seen, progress } = setup();
    backend.emit("transfer://incoming", { id: "in-3", name: "a.bin", path: "/r/a.bin", size: 1, from: "x" });
    progress("in-3", "failed");
    expect(queue.snapshot.transfer).toBeNull();
    expect([seen.errors, seen.received, seen.cancels]).toEqual([[], [], 0]);

    backend.emit("transfer://incoming", { id: "in-4", name: "b.bin", path: "/r/b.bin", size: 1, from: "x" });
    queue.cancel();
    expect(backend.callsOf("cancel_transfer")).toEqual([{ id: "in-4" }]);
    expect(queue.snapshot.transfer).toBeNull();
    expect(seen.cancels).toBe(1);
    progress("in-4", "completed", 100);
    expect(seen.received).toEqual([]);
  });

  it("names an incoming file after the last component of its path, else of its name", () => {
    expect(incomingDisplayName({ path: "C:\\a\\b\\c.txt", name: "z" })).toBe("c.txt");
    expect(incomingDisplayName({ path: "", name: "dir/sub/d.txt" })).toBe("d.txt");
    expect(incomingDisplayName({ path: "/ends/with/", name: "e.txt" })).toBe("e.txt");
  });

  it("ignores an empty enqueue", async () => {
    const { queue, sent } = setup();
    queue.enqueue([], device);
    await flush();
    expect(sent()).toEqual([]);
    expect(queue.snapshot).toEqual({ transfer: null, pending: 0 });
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
