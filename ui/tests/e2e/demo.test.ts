import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { DIST, launchChromium, screenshotPath, serveDist, spaceBelow, type Chromium } from "./support";

let server: Awaited<ReturnType<typeof serveDist>>;
let chromium: Chromium;
const requests: string[] = [];

async function openDemo(theme: "dark" | "light", viewport = { width: 1120, height: 720 }): Promise<Page> {
  const page = await chromium.context.newPage();
  await page.setViewportSize(viewport);
  page.on("request", (r) => requests.push(r.url()));
  await page.addInitScript((t) => localStorage.setItem("velmoria.settings", JSON.stringify({ theme: t })), theme);
  await page.goto(server.url);
  // The demo answers its first scan after 3.8 s.
  await page.getByText("Appareils détectés").waitFor({ timeout: 15_000 });
  return page;
}

beforeAll(async () => {
  server = await serveDist();
  chromium = await launchChromium();
});

afterAll(async () => {
  await chromium?.close();
  await server?.close();
});

describe("the page in a browser, on demo data", () => {
  it.each(["dark", "light"] as const)("renders the main screen in the %s theme, with devices, a transfer card and the settings panel", async (theme) => {
    for (const viewport of [{ width: 1120, height: 720 }, { width: 900, height: 560 }]) {
      const shot = (what: string) => page.screenshot({ path: screenshotPath(`demo-${theme}-${viewport.width}x${viewport.height}-${what}`) });
      const page = await openDemo(theme, viewport);
      expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(theme === "dark");
      // The page draws with its own bundled Inter, loaded from the page itself.
      const loaded = await page.evaluate(async () => {
        await document.fonts.ready;
        return [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family.replace(/"/g, "")} ${f.weight}`);
      });
      expect(loaded).toEqual(expect.arrayContaining(["Inter 400", "Inter 700"]));
      await expect(page.getByTestId("sidebar-counts").textContent()).resolves.toBe("5 en ligne · 1 hors ligne");
      await expect(page.getByTestId("title-online").textContent()).resolves.toBe("· 5 appareils");
      // The offline device comes after the separator.
      const cards = page.getByTestId("device-card");
      await expect(cards.last().getAttribute("aria-disabled")).resolves.toBe("true");
      await expect(page.getByTestId("recent-row").count()).resolves.toBe(3);
      await cards.first().click();
      await expect(page.getByTestId("main-title").textContent()).resolves.toMatch(/^Envoyer vers /);
      await page.mouse.move(5, 400);
      await page.waitForTimeout(500);
      await shot("devices");
      // The main column's margin, down to the smallest window.
      expect(await spaceBelow(page, "recent-list")).toBeGreaterThanOrEqual(16);

      const chooser = page.waitForEvent("filechooser");
      await page.getByRole("button", { name: "Fichier" }).click();
      await (await chooser).setFiles({ name: "Présentation-client.pptx", mimeType: "application/octet-stream", buffer: Buffer.alloc(4096) });
      await page.getByTestId("transfer-card").waitFor();
      await page.mouse.move(5, 400);
      await page.waitForTimeout(900);
      await shot("transfer");
      expect(await spaceBelow(page, "transfer-card")).toBeGreaterThanOrEqual(16);

      await page.getByRole("button", { name: "Paramètres" }).click();
      await page.getByTestId("settings-panel").waitFor();
      await page.waitForTimeout(800);
      await shot("settings");
      await page.close();
    }
  });

  it("opens and closes the settings panel; the speed slider reads 1 Gb/s at 1000 and 250 Mb/s at 250", async () => {
    const page = await openDemo("dark");
    await page.getByRole("button", { name: "Paramètres" }).click();
    const panel = page.getByTestId("settings-panel");
    await panel.waitFor();
    await expect(page.getByTestId("local-ip").textContent()).resolves.toBe("Détection…");
    await page.getByRole("switch", { name: "Limiter la vitesse d'envoi" }).click();
    const slider = page.getByTestId("speed-slider");
    await slider.fill("1000");
    await expect(page.getByTestId("speed-label").textContent()).resolves.toBe("1 Gb/s");
    await expect(panel.getByText("1 Gbit/s", { exact: true }).count()).resolves.toBe(1);
    await slider.fill("250");
    await expect(page.getByTestId("speed-label").textContent()).resolves.toBe("250 Mb/s");
    await expect(panel.getByText("250 Mbit/s", { exact: true }).count()).resolves.toBe(1);
    // Switching the theme in the panel switches the page and is kept.
    await page.getByRole("switch", { name: "Mode sombre" }).click();
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(false);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("velmoria.settings") ?? "{}"));
    expect(stored).toMatchObject({ theme: "light", limitSpeed: true, limitValue: 250 });
    await page.getByRole("button", { name: "Fermer les paramètres" }).click();
    await panel.waitFor({ state: "detached" });
    await page.close();
  });

  it("a simulated send shows the card, then a toast, then the recent list", async () => {
    const page = await openDemo("light");
    await page.getByTestId("device-card").first().click();
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Fichier" }).click();
    await (await chooser).setFiles({ name: "Devis-2025.pdf", mimeType: "application/pdf", buffer: Buffer.alloc(2048) });
    const card = page.getByTestId("transfer-card");
    await card.waitFor();
    await expect(page.getByText("Transfert en cours").count()).resolves.toBe(1);
    await page.getByText("Transfert terminé avec succès").waitFor({ timeout: 30_000 });
    await expect(card.getAttribute("data-finished")).resolves.toBe("true");
    await page.getByTestId("toast-text").filter({ hasText: "Envoyé : Devis-2025.pdf" }).waitFor();
    await page.getByText("Transferts récents").waitFor({ timeout: 5000 });
    const first = page.getByTestId("recent-row").first();
    await expect(first.textContent()).resolves.toContain("Devis-2025.pdf");
    await expect(first.textContent()).resolves.toContain("il y a quelques secondes");
    await page.close();
  });

  it("takes files dropped on the send area; a drag changes the area only with a device selected", async () => {
    const page = await openDemo("dark");
    const area = page.getByTestId("send-area");
    const drag = (type: string) =>
      area.evaluate((el, t) => {
        const data = new DataTransfer();
        data.items.add(new File([new Uint8Array(1500)], "croquis.PNG", { type: "image/png" }));
        el.dispatchEvent(new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: data }));
      }, type);
    await drag("dragenter");
    await drag("dragover");
    await expect(area.getAttribute("data-state")).resolves.toBe("none");
    await drag("drop");
    await page.getByTestId("toast-text").filter({ hasText: "Aucun appareil sélectionné" }).waitFor();

    await page.getByTestId("device-card").first().click();
    await drag("dragenter");
    await drag("dragover");
    await expect(area.getAttribute("data-state")).resolves.toBe("dragging");
    await page.getByText("Relâchez pour envoyer").waitFor();
    await page.waitForTimeout(500);
    await page.screenshot({ path: screenshotPath("demo-dark-1120x720-dragging") });
    await drag("drop");
    await expect(area.getAttribute("data-state")).resolves.toBe("device");
    const card = page.getByTestId("transfer-card");
    await card.waitFor();
    await expect(card.textContent()).resolves.toContain("croquis.PNG");
    await page.close();
  });

  it("ships its fonts and only the icons it draws", () => {
    const assets = readdirSync(join(DIST, "assets"));
    expect(assets.filter((f) => /^inter-latin-\d00-normal.*\.woff2$/.test(f))).toHaveLength(7);
    expect(assets.filter((f) => /^geist-mono-latin-\d00-normal.*\.woff2$/.test(f))).toHaveLength(3);
    const code = assets.filter((f) => f.endsWith(".js") || f.endsWith(".css")).map((f) => readFileSync(join(DIST, "assets", f), "utf8")).join("\n");
    expect(code).not.toMatch(/@import\s+url\(\s*["']?https?:/);
    const icons = new Set(code.match(/\{name:`[a-z0-9-]+`,size:24/g) ?? []);
    expect(icons.size).toBeGreaterThan(20);
    expect(icons.size).toBeLessThanOrEqual(40);
  });

  it("contacts nothing outside the page itself", () => {
    expect(requests.length).toBeGreaterThan(0);
    expect(requests.filter((u) => !u.startsWith(server.url) && !u.startsWith("data:") && !u.startsWith("blob:"))).toEqual([]);
  });
});
