import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { answer, calls, refuse, release, scriptedBridge, until, type Answers } from "./scripted";
import { launchChromium, screenshotPath, serveDist, type Chromium } from "./support";

// Trusted devices in the browser: the settings row, the sub-panel behind
// "Gérer", pairing and removal against a scripted core, and an older core
// that knows none of it.

let server: Awaited<ReturnType<typeof serveDist>>;
let chromium: Chromium;

beforeAll(async () => {
  server = await serveDist();
  chromium = await launchChromium();
});

afterAll(async () => {
  await chromium?.close();
  await server?.close();
});

const device = (id: string, name: string, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  initials: name.slice(0, 2).toUpperCase(),
  kind: "desktop",
  os: "Linux",
  online: true,
  conn: "LAN",
  ping: 3,
  ip: "192.168.1.31",
  gradient: "from-indigo-500 to-blue-600",
  ...extra,
});

const DAY = 86_400_000;
const now = Date.now();
const BUREAU = device("dev-bureau", "Bureau", { trusted: true, protocol: 2 });
const SALON = device("dev-salon", "Salon", { protocol: 2, kind: "laptop", gradient: "from-teal-500 to-emerald-600" });
const VIEUX = device("dev-vieux", "Vieux-PC", { protocol: 1, gradient: "from-slate-500 to-slate-600" });
const ATELIER = device("dev-atelier", "Atelier", { protocol: 2, ip: "192.168.1.33" });
const BUREAU_TRUST = { id: "dev-bureau", name: "Bureau", fingerprint: "9c01 3f2a 04d2 77be", paired: now - 3 * DAY, lastSeen: now - 5 * 60_000 };
const SALON_TRUST = { id: "dev-salon", name: "Salon", fingerprint: "b71e0c4d92a85f36", paired: now, lastSeen: now };

function trustAnswers(theme: "dark" | "light" = "dark", extra: Answers = {}): Answers {
  return {
    get_settings: { ok: { deviceName: "Poste-Ana", receiveFolder: "/home/ana/Ondira", autoDiscovery: true, autoAccept: false, autoAcceptTrusted: false, theme, limitSpeed: false, limitValue: 250 } },
    get_local_device: { ok: { id: "local", name: "Poste-Ana", ip: "192.168.1.20", fingerprint: "3f2a 9c01 77be 04d2" } },
    discover_devices: { ok: [BUREAU, SALON, VIEUX] },
    get_history: { ok: [] },
    get_stats: { ok: { network: "1 Gbit/s", received: 0, sent: 0 } },
    get_trusted_devices: { ok: [BUREAU_TRUST] },
    pair_device: { hold: true },
    ...extra,
  };
}

async function open(answers: Answers, viewport = { width: 1120, height: 720 }): Promise<{ page: Page; errors: string[] }> {
  const page = await chromium.context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.setViewportSize(viewport);
  await page.addInitScript(scriptedBridge, answers);
  await page.goto(server.url);
  await page.getByText("Appareils détectés").waitFor({ timeout: 15_000 });
  return { page, errors };
}

async function openManage(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Paramètres" }).click();
  await page.getByTestId("settings-panel").waitFor();
  const manage = page.getByRole("button", { name: "Gérer" });
  await manage.focus();
  await page.keyboard.press("Enter");
  await page.getByTestId("trusted-panel").waitFor();
}

// Where the keyboard is: the sub-panel, the settings beneath it, the title
// bar, or the screen behind.
const focusPlace = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return "body";
    const where = el.closest("[data-testid=trusted-panel]")
      ? "trusted"
      : el.closest("[data-testid=settings-panel]")
        ? "settings"
        : el.closest("header")
          ? "title"
          : "behind";
    return `${where}:${el.getAttribute("aria-label") ?? el.textContent?.trim()}`;
  });

const trustCalls = async (page: Page, cmd: string) => (await calls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);

describe("trusted devices with a core that knows them", () => {
  it("marks trusted devices, shows this device's fingerprint, and saves the automatic acceptance", async () => {
    const { page, errors } = await open(trustAnswers());
    const card = (name: string) => page.getByTestId("device-card").filter({ hasText: name });
    await card("Bureau").getByRole("img", { name: "Appareil de confiance" }).waitFor();
    await expect(card("Salon").getByRole("img", { name: "Appareil de confiance" }).count()).resolves.toBe(0);

    await page.getByRole("button", { name: "Paramètres" }).click();
    await expect(page.getByTestId("local-fingerprint").textContent()).resolves.toBe("3f2a 9c01 77be 04d2");
    await until(async () => (await page.getByTestId("trusted-summary").textContent()) === "1 appareil enregistré");
    const toggle = page.getByRole("switch", { name: "Accepter automatiquement depuis mes appareils de confiance" });
    await expect(toggle.getAttribute("aria-checked")).resolves.toBe("false");
    await toggle.click();
    await expect(toggle.getAttribute("aria-checked")).resolves.toBe("true");
    const saved = await until(async () => (await trustCalls(page, "save_settings")).at(-1));
    expect(saved).toMatchObject({ settings: { autoAcceptTrusted: true, deviceName: "Poste-Ana" } });
    expect(errors).toEqual([]);
    await page.close();
  });

  it("opens the list from \"Gérer\", keeps the keyboard in it, and gives it back to \"Gérer\" on Escape", async () => {
    const { page } = await open(trustAnswers());
    await openManage(page);
    await expect(page.getByRole("dialog", { name: "Appareils de confiance" }).count()).resolves.toBe(1);
    expect(await focusPlace(page)).toBe("trusted:Retour aux paramètres");
    // Opening reads the list afresh.
    expect((await trustCalls(page, "get_trusted_devices")).length).toBeGreaterThanOrEqual(2);

    const row = page.getByTestId("trusted-device");
    await expect(row.count()).resolves.toBe(1);
    const text = (await row.textContent()) ?? "";
    const day = new Date(BUREAU_TRUST.paired);
    const paired = `${String(day.getDate()).padStart(2, "0")}/${String(day.getMonth() + 1).padStart(2, "0")}/${day.getFullYear()}`;
    for (const part of ["Bureau", "9c01 3f2a 04d2 77be", `Associé le ${paired}`, "Vu il y a 5 min"]) expect(text).toContain(part);

    const visited = new Set<string>();
    for (let i = 0; i < 16; i++) {
      await page.keyboard.press("Tab");
      visited.add(await focusPlace(page));
    }
    // The settings beneath are out of reach; the title bar stays reachable, as with the settings alone.
    expect([...visited].filter((p) => p.startsWith("settings") || p.startsWith("behind"))).toEqual([]);
    expect(visited).toContain("trusted:Retirer Bureau des appareils de confiance");
    expect(visited).toContain("trusted:Associer Salon");
    // A paired device is listed as such, with nothing to press.
    expect(visited).not.toContain("trusted:Associer Bureau");
    const pairedRow = page.getByTestId("pair-candidate").filter({ hasText: "Bureau" });
    await expect(pairedRow.textContent()).resolves.toContain("Déjà associé");
    await expect(pairedRow.getByRole("button").count()).resolves.toBe(0);
    // A device too old to pair is listed, with its reason, but cannot be pressed.
    expect(visited).not.toContain("trusted:Associer Vieux-PC");
    const old = page.getByTestId("pair-candidate").filter({ hasText: "Vieux-PC" });
    await expect(old.textContent()).resolves.toContain("Version trop ancienne pour l'association");
    await expect(old.getByRole("button").isDisabled()).resolves.toBe(true);

    await page.getByRole("button", { name: "Retour aux paramètres" }).focus();
    await page.keyboard.press("Escape");
    await page.getByTestId("trusted-panel").waitFor({ state: "detached" });
    await page.getByTestId("settings-panel").waitFor();
    await until(async () => (await focusPlace(page)) === "settings:Gérer");
    // The next Escape closes the settings themselves.
    await page.keyboard.press("Escape");
    await page.getByTestId("settings-panel").waitFor({ state: "detached" });
    await page.close();
  });

  it("pairs with a chosen device: says what to compare while it runs, then tells the result and refreshes the list", async () => {
    const { page, errors } = await open(trustAnswers("dark", { discover_devices: { ok: [BUREAU, SALON, VIEUX, ATELIER] } }));
    await openManage(page);
    await page.getByRole("button", { name: "Associer Salon" }).click();
    const status = page.getByTestId("pairing-status");
    await status.waitFor();
    await expect(status.textContent()).resolves.toContain("Comparez le code affiché sur les deux écrans");
    await expect(page.getByTestId("trusted-panel").getByRole("status").textContent()).resolves.toBe("Comparez le code affiché sur les deux écrans (Salon)");
    const sent = await until(async () => (await trustCalls(page, "pair_device"))[0]);
    expect(sent).toEqual({ deviceId: "dev-salon" });
    // One pairing at a time: the other buttons do nothing meanwhile.
    const other = page.getByRole("button", { name: "Associer Atelier" });
    await expect(other.getAttribute("aria-disabled")).resolves.toBe("true");
    await other.focus();
    await page.keyboard.press("Enter");
    expect(await trustCalls(page, "pair_device")).toHaveLength(1);
    await page.screenshot({ path: screenshotPath("trusted-dark-1120x720-pairing") });

    await answer(page, "get_trusted_devices", { ok: [BUREAU_TRUST, SALON_TRUST] });
    await release(page, "pair_device", { id: "dev-salon", name: "Salon", fingerprint: "b71e0c4d92a85f36" });
    const toast = page.getByTestId("toast").filter({ hasText: "Salon fait désormais partie de vos appareils de confiance" });
    await toast.waitFor();
    await expect(toast.textContent()).resolves.toContain("Empreinte b71e 0c4d 92a8 5f36");
    await status.waitFor({ state: "detached" });
    await until(async () => (await page.getByTestId("trusted-device").count()) === 2);
    await expect(page.getByTestId("trusted-count").textContent()).resolves.toBe("2 appareils enregistrés");
    // The list's own word marks Salon in the sidebar at once, and Salon
    // is no longer offered for pairing.
    await page.getByTestId("device-card").filter({ hasText: "Salon" }).getByRole("img", { name: "Appareil de confiance" }).waitFor({ state: "attached" });
    await page.getByRole("button", { name: "Associer Salon" }).waitFor({ state: "detached" });
    await expect(page.getByTestId("pair-candidate").filter({ hasText: "Salon" }).textContent()).resolves.toContain("Déjà associé");

    // A refused pairing says why, in the core's words.
    await page.getByRole("button", { name: "Associer Atelier" }).click();
    await status.waitFor();
    await refuse(page, "pair_device", "Les codes ne correspondent pas");
    const failed = page.getByTestId("toast").filter({ hasText: "L'association avec Atelier a échoué" });
    await failed.waitFor();
    await expect(failed.textContent()).resolves.toContain("Les codes ne correspondent pas");
    await expect(failed.getAttribute("data-kind")).resolves.toBe("error");
    expect(errors).toEqual([]);
    await page.close();
  });

  it("removes a device from the list and from the sidebar's marks", async () => {
    const { page } = await open(trustAnswers("dark", { remove_trusted_device: { hold: true } }));
    await openManage(page);
    const remove = page.getByRole("button", { name: "Retirer Bureau des appareils de confiance" });
    await remove.click();
    await until(async () => remove.isDisabled());
    expect(await trustCalls(page, "remove_trusted_device")).toEqual([{ id: "dev-bureau" }]);
    await answer(page, "get_trusted_devices", { ok: [] });
    await release(page, "remove_trusted_device", null);
    await page.getByTestId("toast").filter({ hasText: "Bureau n'est plus un appareil de confiance" }).waitFor();
    await until(async () => (await page.getByTestId("trusted-device").count()) === 0);
    await expect(page.getByTestId("trusted-panel").textContent()).resolves.toContain("Aucun appareil enregistré");
    await expect(page.getByTestId("device-card").filter({ hasText: "Bureau" }).getByRole("img", { name: "Appareil de confiance" }).count()).resolves.toBe(0);
    // The pressed button went with its row; Escape still leaves only the sub-panel.
    await page.keyboard.press("Escape");
    await page.getByTestId("trusted-panel").waitFor({ state: "detached" });
    await expect(page.getByTestId("settings-panel").count()).resolves.toBe(1);
    await page.close();
  });
});

describe("an older core without trusted devices", () => {
  it("shows the empty states and nothing breaks", async () => {
    const missing = (cmd: string) => ({ error: `command ${cmd} not found` });
    const answers = trustAnswers("dark", {
      get_local_device: { ok: { id: "local", name: "Poste-Ana", ip: "192.168.1.20" } },
      discover_devices: { ok: [device("dev-bureau", "Bureau"), device("dev-salon", "Salon")] },
      get_trusted_devices: missing("get_trusted_devices"),
      pair_device: missing("pair_device"),
    });
    const { page, errors } = await open(answers);
    await page.getByRole("button", { name: "Paramètres" }).click();
    await expect(page.getByTestId("trusted-summary").textContent()).resolves.toBe("Aucun appareil enregistré");
    await until(async () => (await page.getByTestId("local-fingerprint").textContent()) === "Indisponible");
    await page.getByRole("button", { name: "Gérer" }).click();
    await page.getByTestId("trusted-panel").waitFor();
    await expect(page.getByTestId("trusted-device").count()).resolves.toBe(0);
    const candidates = page.getByTestId("pair-candidate");
    await expect(candidates.count()).resolves.toBe(2);
    await expect(page.locator("[data-testid=pair-candidate][data-available=true]").count()).resolves.toBe(0);
    await expect(page.getByRole("img", { name: "Appareil de confiance" }).count()).resolves.toBe(0);
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe("the trusted devices on screen", () => {
  it("in both themes and at both window sizes", async () => {
    for (const theme of ["dark", "light"] as const) {
      for (const size of [
        { width: 1120, height: 720 },
        { width: 900, height: 560 },
      ]) {
        const { page } = await open(trustAnswers(theme), size);
        const name = `trusted-${theme}-${size.width}x${size.height}`;
        await page.getByRole("img", { name: "Appareil de confiance" }).waitFor();
        await page.getByTestId("device-card").filter({ hasText: "Bureau" }).hover();
        await settle(page);
        await page.screenshot({ path: screenshotPath(`${name}-list`) });
        await page.getByRole("button", { name: "Paramètres" }).click();
        await page.getByTestId("settings-panel").waitFor();
        await page.getByRole("button", { name: "Gérer" }).scrollIntoViewIfNeeded();
        await until(async () => (await page.getByTestId("trusted-summary").textContent()) === "1 appareil enregistré");
        await settle(page);
        await page.screenshot({ path: screenshotPath(`${name}-settings`) });
        await page.getByRole("button", { name: "Gérer" }).click();
        await page.getByTestId("trusted-panel").waitFor();
        await settle(page);
        await page.screenshot({ path: screenshotPath(`${name}-panel`) });
        await page.close();
      }
    }
  });
});

// Lets the panels' springs come to rest before a picture is taken.
async function settle(page: Page): Promise<void> {
  await page.waitForTimeout(700);
}
