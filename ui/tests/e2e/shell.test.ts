import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { HeadlessCore, PrivateLink } from "./core";
import { dropOnWindow, makeHome, openShellPage, recordToasts, until, type Home } from "./shellPage";
import { DIST, launchChromium, screenshotPath, serveDist, type Chromium } from "./support";

// ONDIRA_BIN picks another build of the core, e.g. one under sanitizers.
const ONDIRA = process.env.ONDIRA_BIN ? resolve(process.env.ONDIRA_BIN) : resolve(DIST, "../../build/ondira");
const runnable = PrivateLink.available() && existsSync(ONDIRA);

describe.skipIf(!runnable)("the page in the window, against the real core", () => {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let chromium: Chromium;
  let link: PrivateLink;
  let tmp: string;
  let homeA: Home;
  let homeB: Home;
  let coreA: HeadlessCore;
  let coreB: HeadlessCore | undefined;
  let page: Page;
  const invoked: string[] = [];

  beforeAll(async () => {
    tmp = mkdtempSync(join(tmpdir(), "ondira-ui-shell-"));
    homeA = makeHome(tmp, "Poste-A");
    homeB = makeHome(tmp, "Poste-B");
    link = new PrivateLink("s");
    link.remove();
    link.create();
    coreA = new HeadlessCore([...link.exec(0), ONDIRA, "--headless"], homeA.env);
    server = await serveDist();
    chromium = await launchChromium();
    page = await openShellPage(chromium.context, coreA, server.url, invoked);
  });

  afterAll(async () => {
    await chromium?.close();
    await server?.close();
    await coreA?.stop();
    await coreB?.stop();
    link?.remove();
    if (tmp) rmSync(tmp, { recursive: true, force: true });
  });

  it("loads the core's settings without writing them back; a theme change saves the core's own name; a change reaches settings.json whole", async () => {
    await page.getByText("Appareils détectés").waitFor({ timeout: 20_000 });
    await expect(page.getByTestId("sidebar-counts").textContent()).resolves.toBe("0 en ligne · 0 hors ligne");
    // Nobody else runs yet: the list says what to check.
    await expect(page.getByTestId("empty-hint").textContent()).resolves.toContain("UDP 5353");
    await expect(page.getByTestId("title-status").textContent()).resolves.toBe("En ligne");
    // The name the core reports for a fresh install is the one to keep.
    const answered = await coreA.call<{ deviceName: string }>("get_settings");
    await page.getByRole("button", { name: "Paramètres" }).click();
    const name = page.getByTestId("device-name");
    // The core's own record replaces the page's placeholders.
    // On a fresh install the core answers the name it announces, not a placeholder.
    expect(answered.deviceName).toBe("Poste-A");
    await until("the core's settings", async () => (await name.inputValue()) === answered.deviceName);
    await until("the core's receive folder", async () => (await page.getByTestId("receive-folder").textContent()) === join(homeA.env.HOME, "Downloads", "Ondira"));
    await expect(page.getByTestId("local-ip").textContent()).resolves.toBe(link.addresses[0]);
    await until("the statistics", async () => (await page.getByTestId("stat-received").textContent()) === "Reçu0 KB");
    // A fresh install: the page has read everything and stored nothing.
    await page.waitForTimeout(500);
    expect(invoked).toContain("get_settings");
    expect(invoked).not.toContain("save_settings");
    expect(existsSync(homeA.settingsFile)).toBe(false);

    // The first change is the theme alone: the page writes the name the core
    // answered, never one of its own.
    await page.getByRole("switch", { name: "Mode sombre" }).click();
    const first = await until("settings.json", () => (existsSync(homeA.settingsFile) ? JSON.parse(readFileSync(homeA.settingsFile, "utf8")) : undefined));
    expect(first).toMatchObject({ deviceName: answered.deviceName, theme: "light" });

    await name.fill("Poste-A (salon)");
    await page.getByRole("switch", { name: "Réception automatique" }).click();
    const saved = await until("settings.json", () => {
      if (!existsSync(homeA.settingsFile)) return undefined;
      const s = JSON.parse(readFileSync(homeA.settingsFile, "utf8"));
      return s.autoAccept === true && s.deviceName === "Poste-A (salon)" ? s : undefined;
    });
    expect(saved).toEqual({
      deviceName: "Poste-A (salon)",
      receiveFolder: join(homeA.env.HOME, "Downloads", "Ondira"),
      autoDiscovery: true,
      autoAccept: true,
      theme: "light",
      limitSpeed: false,
      limitValue: saved.limitValue,
      autoAcceptTrusted: false,
    });
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(false);
    await page.screenshot({ path: screenshotPath("shell-light-1120x720-settings") });
    await page.getByRole("button", { name: "Fermer les paramètres" }).click();
    await page.getByTestId("settings-panel").waitFor({ state: "detached" });
  });

  it("shows a device found on the network, from the core's \"device://changed\"", async () => {
    mkdirSync(join(homeB.root, "config", "Ondira"), { recursive: true });
    writeFileSync(
      homeB.settingsFile,
      JSON.stringify({ deviceName: "Poste-B", receiveFolder: join(homeB.root, "recu"), autoDiscovery: true, autoAccept: true, theme: "dark", limitSpeed: false, limitValue: 250 }),
    );
    coreB = new HeadlessCore([...link.exec(1), ONDIRA, "--headless"], homeB.env);
    const card = page.getByTestId("device-card").filter({ hasText: "Poste-B" });
    await card.waitFor({ timeout: 45_000 });
    // The page asked for the list once, when B was not there yet: the new
    // list came with the event.
    expect(coreA.events.some((e) => e.event === "device://changed")).toBe(true);
    expect(invoked.filter((c) => c === "discover_devices")).toHaveLength(1);
    await until("the online count", async () => (await page.getByTestId("sidebar-counts").textContent()) === "1 en ligne · 0 hors ligne");
    await card.click();
    await expect(page.getByTestId("main-title").textContent()).resolves.toBe("Envoyer vers Poste-B");
    await page.screenshot({ path: screenshotPath("shell-light-1120x720-devices") });
  });

  it("sends a file dropped on the window to that device and records it", async () => {
    const file = join(homeA.env.HOME, "plan-étage.pdf");
    writeFileSync(file, Buffer.alloc(3_000_000, 7));
    const size = statSync(file).size;
    await page.evaluate(
      ([f, s]) => (window as unknown as { __ondiraDispatch: (e: string, p: unknown) => void }).__ondiraDispatch("drop://files", [{ name: "plan-étage.pdf", ext: "pdf", size: s, type: "", path: f }]),
      [file, size] as const,
    );
    await page.getByTestId("transfer-card").waitFor();
    await page.getByText("Transfert terminé avec succès").waitFor({ timeout: 30_000 });
    await page.waitForTimeout(400);
    await page.screenshot({ path: screenshotPath("shell-light-1120x720-transfer") });
    await page.getByTestId("toast-text").filter({ hasText: "Envoyé : plan-étage.pdf" }).waitFor({ timeout: 30_000 });
    const received = join(homeB.root, "recu", "plan-étage.pdf");
    expect(readFileSync(received).equals(readFileSync(file))).toBe(true);
    await page.getByText("Transferts récents").waitFor({ timeout: 5000 });
    await expect(page.getByTestId("recent-row").first().textContent()).resolves.toContain("3.0 MB · Poste-B");
    const history = await coreA.call<{ name: string; to: string; from: string }[]>("get_history");
    expect(history[0]).toMatchObject({ name: "plan-étage.pdf", to: "Poste-B", from: "Poste-A (salon)" });
    await until("the sent counter", async () => (await page.getByTestId("stat-sent").textContent()) === "Envoyé3.0 MB");
  });

  it("shows a file arriving from the other device and thanks its sender", async () => {
    const devices = await until("core B seeing core A", async () => {
      const list = await coreB!.call<{ id: string; name: string }[]>("discover_devices");
      return list.find((d) => d.name.startsWith("Poste-A"));
    });
    const file = join(homeB.env.HOME, "notes.txt");
    writeFileSync(file, "bonjour\n");
    await coreB!.call("send_file", { id: "from-b-1", path: file, deviceId: devices.id });
    await page.getByTestId("toast-text").filter({ hasText: "Reçu : notes.txt" }).waitFor({ timeout: 30_000 });
    expect(readFileSync(join(homeA.env.HOME, "Downloads", "Ondira", "notes.txt"), "utf8")).toBe("bonjour\n");
    // The incoming card stays 1800 ms, then the recent list returns with the
    // sender as the other party.
    await page.getByTestId("transfer-card").waitFor({ state: "detached", timeout: 10_000 });
    await page.getByTestId("recent-row").filter({ hasText: "notes.txt" }).waitFor({ timeout: 5000 });
    await expect(page.getByTestId("recent-row").first().textContent()).resolves.toContain(`notes.txt8 B · ${link.addresses[1]}`);
    const history = await coreA.call<{ name: string; to: string }[]>("get_history");
    expect(history.map((h) => [h.name, h.to])).toEqual([["notes.txt", link.addresses[1]], ["plan-étage.pdf", "Poste-B"]]);
  });

  it("sends a dropped folder of 300 small files whole, announced once when queued and once when over", async () => {
    const root = join(homeA.env.HOME, "Lot");
    mkdirSync(join(root, "sous"), { recursive: true });
    const dropped = Array.from({ length: 300 }, (_, i) => {
      const rel = i % 3 === 0 ? `Lot/sous/f${i}.txt` : `Lot/f${i}.txt`;
      const path = join(homeA.env.HOME, rel);
      writeFileSync(path, Buffer.alloc(2000, i % 251));
      return { name: rel.split("/").pop()!, ext: "txt", size: 2000, type: "", path, relPath: rel };
    });
    const toasts = await recordToasts(page);
    await dropOnWindow(page, dropped);
    await page.getByTestId("transfer-count").waitFor();
    await page.screenshot({ path: screenshotPath("shell-light-1120x720-batch") });
    await until("the summary toast", async () => (await toasts()).includes("300 fichiers envoyés à Poste-B"), 60_000);
    const landed = join(homeB.root, "recu", "Lot");
    const names = [...readdirSync(landed).filter((n) => n !== "sous"), ...readdirSync(join(landed, "sous")).map((n) => `sous/${n}`)];
    expect(names.sort()).toEqual(dropped.map((f) => f.relPath.slice("Lot/".length)).sort());
    for (const f of dropped) expect(readFileSync(join(homeB.root, "recu", f.relPath)).equals(readFileSync(f.path))).toBe(true);
    await page.getByText("Transferts récents").waitFor({ timeout: 10_000 });
    await expect(page.getByTestId("recent-row").first().textContent()).resolves.toContain("Lot300 fichiers · 600 KB · Poste-B");
    expect(await toasts()).toEqual(["300 fichiers · 600 KB", "300 fichiers envoyés à Poste-B"]);
  });

  it("says in the settings when the core cannot write in its receive folder, and no longer once it can", async () => {
    const settings = await coreA.call<Record<string, unknown>>("get_settings");
    const blocker = join(tmp, "a-file-not-a-folder");
    writeFileSync(blocker, "x");
    await coreA.call("save_settings", { settings: { ...settings, receiveFolder: blocker } });
    await page.getByRole("button", { name: "Paramètres" }).click();
    const problem = page.getByTestId("receive-folder-problem");
    await problem.waitFor();
    await expect(problem.textContent()).resolves.toBe("Ce chemin ne désigne pas un dossier. Les fichiers envoyés seront refusés tant qu'il en est ainsi.");
    await coreA.call("save_settings", { settings });
    // Coming back to the window asks again.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await problem.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Fermer les paramètres" }).click();
    await page.getByTestId("settings-panel").waitFor({ state: "detached" });
  });

  it("leaves both cores without a sanitizer finding (when built with sanitizers)", async () => {
    await coreA.stop();
    await coreB?.stop();
    const findings = [...coreA.stderr, ...(coreB?.stderr ?? [])].filter((l) => /Sanitizer|runtime error:/.test(l));
    expect(findings).toEqual([]);
  });
});
