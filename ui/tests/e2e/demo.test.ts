import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchChromium, screenshotPath, serveDist, type Chromium } from "./support";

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
  it.each(["dark", "light"] as const)("renders the main screen in the %s theme", async (theme) => {
    for (const viewport of [{ width: 1120, height: 720 }, { width: 900, height: 560 }]) {
      const page = await openDemo(theme, viewport);
      expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(theme === "dark");
      await expect(page.getByTestId("sidebar-counts").textContent()).resolves.toBe("5 en ligne · 1 hors ligne");
      await expect(page.getByTestId("title-online").textContent()).resolves.toBe("· 5 appareils");
      // The offline device comes after the separator.
      const cards = page.getByTestId("device-card");
      await expect(cards.last().getAttribute("aria-disabled")).resolves.toBe("true");
      await expect(page.getByTestId("recent-row").count()).resolves.toBe(3);
      await page.screenshot({ path: screenshotPath(`demo-${theme}-${viewport.width}x${viewport.height}-devices`) });
      await cards.first().click();
      await expect(page.getByTestId("main-title").textContent()).resolves.toMatch(/^Envoyer vers /);
      await page.screenshot({ path: screenshotPath(`demo-${theme}-${viewport.width}x${viewport.height}-selected`) });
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
    await page.waitForTimeout(600);
    await page.screenshot({ path: screenshotPath("demo-dark-1120x720-settings") });
    // Switching the theme in the panel switches the page and is kept.
    await page.getByRole("switch", { name: "Mode sombre" }).click();
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(false);
    await page.setViewportSize({ width: 900, height: 560 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: screenshotPath("demo-light-900x560-settings") });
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
    await page.waitForTimeout(1200);
    await page.screenshot({ path: screenshotPath("demo-light-1120x720-transfer") });
    await page.setViewportSize({ width: 900, height: 560 });
    await page.screenshot({ path: screenshotPath("demo-light-900x560-transfer") });
    await page.getByText("Transfert terminé avec succès").waitFor({ timeout: 30_000 });
    await expect(card.getAttribute("data-finished")).resolves.toBe("true");
    await page.getByTestId("toast-text").filter({ hasText: "Envoyé : Devis-2025.pdf" }).waitFor();
    await page.getByText("Transferts récents").waitFor({ timeout: 5000 });
    const first = page.getByTestId("recent-row").first();
    await expect(first.textContent()).resolves.toContain("Devis-2025.pdf");
    await expect(first.textContent()).resolves.toContain("il y a quelques secondes");
    await page.close();
  });

  it("contacts nothing outside the page itself", () => {
    expect(requests.length).toBeGreaterThan(0);
    expect(requests.filter((u) => !u.startsWith(server.url) && !u.startsWith("data:") && !u.startsWith("blob:"))).toEqual([]);
  });
});
