// Many small files through the page: Chromium runs the page in shell mode
// against a real headless core, which sends to a second core in another
// network namespace, both on the disk. Files per second from the drop until
// the receiver has verified, flushed and placed the last one; bench/report.sh
// sets it against the engine's own figure from the same run.
//
//   cd ui && npx vitest run --config vitest.bench.config.ts   (as root, built core and page)
//   PAGE_BENCH_FILES=N, PAGE_BENCH_KIB=N change the batch; PAGE_BENCH_PROFILE=dir
//   records it (see startRecording).
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { Session } from "node:inspector/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";
import { HeadlessCore, PrivateLink } from "../e2e/core";
import { dropOnWindow, makeHome, openShellPage, recordToasts, until } from "../e2e/shellPage";
import { DIST, launchChromium, serveDist, type Chromium } from "../e2e/support";
import { cpuByKind, cpuPerUnit } from "./processCpu";

const ONDIRA = process.env.ONDIRA_BIN ? resolve(process.env.ONDIRA_BIN) : resolve(DIST, "../../build/ondira");
const FILES = Number(process.env.PAGE_BENCH_FILES ?? 1000);
const KIB = Number(process.env.PAGE_BENCH_KIB ?? 100);
const runnable = PrivateLink.available() && existsSync(ONDIRA) && existsSync(join(DIST, "index.html"));

const cleanup: (() => Promise<void> | void)[] = [];
afterAll(async () => {
  for (const step of cleanup.reverse()) await step();
});

// With PAGE_BENCH_PROFILE=dir, the batch is recorded there: the renderer's
// and this process's CPU profiles (renderer.cpuprofile, test.cpuprofile) and
// a Chromium trace of every process (trace.json), for DevTools or Perfetto.
// Recording slows every process down: read CPU figures from runs without it.
async function startRecording(page: Page): Promise<(dir: string) => Promise<void>> {
  const own = new Session();
  own.connect();
  await own.post("Profiler.enable");
  await own.post("Profiler.setSamplingInterval", { interval: 200 });
  await own.post("Profiler.start");
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  const events: unknown[] = [];
  cdp.on("Tracing.dataCollected", (e: { value: unknown[] }) => events.push(...e.value));
  await cdp.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline,v8,blink,cc,viz,toplevel", transferMode: "ReportEvents" });
  return async (dir) => {
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "renderer.cpuprofile"), JSON.stringify((await cdp.send("Profiler.stop")).profile));
    writeFileSync(join(dir, "test.cpuprofile"), JSON.stringify((await own.post("Profiler.stop")).profile));
    const complete = new Promise((ok) => cdp.once("Tracing.tracingComplete", ok));
    await cdp.send("Tracing.end");
    await complete;
    writeFileSync(join(dir, "trace.json"), JSON.stringify({ traceEvents: events }));
  };
}

const result = (key: string, value: number) => console.log(`RESULT ${key} ${value}`);

it.skipIf(!runnable)(`${FILES} x ${KIB} KB through the page, received on disk`, async () => {
  // The temporary folder is on the disk here, as for the engine's disk run.
  const tmp = mkdtempSync(join(tmpdir(), "ondira-page-bench-"));
  cleanup.push(() => rmSync(tmp, { recursive: true, force: true }));
  const homeA = makeHome(tmp, "Poste-A");
  const homeB = makeHome(tmp, "Poste-B");
  const received = join(homeB.root, "recu");
  mkdirSync(join(homeB.root, "config", "Ondira"), { recursive: true });
  writeFileSync(
    homeB.settingsFile,
    JSON.stringify({ deviceName: "Poste-B", receiveFolder: received, autoDiscovery: true, autoAccept: true, theme: "dark", limitSpeed: false, limitValue: 250 }),
  );
  const link = new PrivateLink("b");
  link.remove();
  link.create();
  cleanup.push(() => link.remove());
  const coreA = new HeadlessCore([...link.exec(0), ONDIRA, "--headless"], homeA.env);
  const coreB = new HeadlessCore([...link.exec(1), ONDIRA, "--headless"], homeB.env);
  cleanup.push(() => coreA.stop(), () => coreB.stop());
  const server = await serveDist();
  cleanup.push(() => server.close());
  const chromium: Chromium = await launchChromium();
  cleanup.push(() => chromium.close());
  const page = await openShellPage(chromium.context, coreA, server.url);

  const card = page.getByTestId("device-card").filter({ hasText: "Poste-B" });
  await card.waitFor({ timeout: 60_000 });
  await card.click();

  const source = join(homeA.env.HOME, "Lot");
  mkdirSync(source, { recursive: true });
  const files = Array.from({ length: FILES }, (_, i) => {
    const name = `photo-${String(i).padStart(4, "0")}.jpg`;
    const path = join(source, name);
    writeFileSync(path, randomBytes(KIB * 1024));
    return { name, ext: "jpg", size: KIB * 1024, type: "", path, relPath: `Lot/${name}` };
  });

  let completed = 0;
  let last = 0;
  const incoming = new Set<unknown>();
  coreB.onEvent = (event, payload) => {
    const p = payload as { id?: unknown; status?: string };
    if (event === "transfer://incoming") incoming.add(p.id);
    else if (event === "transfer://progress" && p.status === "completed" && incoming.has(p.id)) {
      completed += 1;
      last = performance.now();
    }
  };
  const toasts = await recordToasts(page);
  const recordTo = process.env.PAGE_BENCH_PROFILE;
  const recording = recordTo ? await startRecording(page) : undefined;
  const cpuBefore = cpuByKind();
  const start = performance.now();
  await dropOnWindow(page, files);
  await until("every file received", () => completed >= FILES, 600_000);
  const seconds = (last - start) / 1000;
  const cpu = cpuPerUnit(cpuBefore, cpuByKind(), FILES);
  if (recording && recordTo) await recording(recordTo);
  await until("the summary toast", async () => (await toasts()).some((t) => t.startsWith(`${FILES} fichiers envoyés`)), 30_000);

  const landed = readdirSync(join(received, "Lot"));
  expect(landed).toHaveLength(FILES);
  expect(landed.every((n) => statSync(join(received, "Lot", n)).size === KIB * 1024)).toBe(true);
  console.log(`${FILES} x ${KIB} KiB through the page: ${seconds.toFixed(2)} s, ${(FILES / seconds).toFixed(0)} files/s (received on disk under ${tmpdir()})`);
  console.log(`CPU per file: ${cpu}`);
  result("page_small_seconds", seconds);
  result("page_small_files_per_s", FILES / seconds);
});
