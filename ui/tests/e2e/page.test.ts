import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchChromium, screenshotPath, serveDist, spaceBelow, type Chromium } from "./support";
import { calls, emit, release, scriptedBridge, until, type Answers } from "./scripted";

// The page in a browser, on demo data and on a scripted window bridge whose
// answers each test chooses (and may hold back, as an open dialog does).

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

const device = (id: string, name: string, ip: string) => ({
  id,
  name,
  initials: name.slice(0, 2).toUpperCase(),
  kind: "desktop",
  os: "Linux",
  online: true,
  conn: "LAN",
  ping: 3,
  ip,
  gradient: "from-indigo-500 to-blue-600",
});

const BUREAU = device("dev-bureau", "Bureau", "192.168.1.31");
const SALON = device("dev-salon", "Salon", "192.168.1.32");

function baseAnswers(extra: Answers = {}): Answers {
  return {
    get_settings: { ok: { deviceName: "Poste-Ana", receiveFolder: "/home/ana/Téléchargements/Ondira", autoDiscovery: true, autoAccept: false, theme: "dark", limitSpeed: false, limitValue: 250 } },
    get_local_device: { ok: { id: "local", name: "Poste-Ana", ip: "192.168.1.20" } },
    discover_devices: { ok: [BUREAU, SALON] },
    get_history: { ok: [] },
    get_stats: { ok: { network: "1 Gbit/s", received: 0, sent: 0 } },
    ...extra,
  };
}

async function openScripted(answers: Answers, viewport = { width: 1120, height: 720 }): Promise<Page> {
  const page = await chromium.context.newPage();
  await page.setViewportSize(viewport);
  await page.addInitScript(scriptedBridge, answers);
  await page.goto(server.url);
  await page.getByText("Appareils détectés").waitFor({ timeout: 15_000 });
  return page;
}

async function openDemo(theme: "dark" | "light" = "dark"): Promise<Page> {
  const page = await chromium.context.newPage();
  await page.addInitScript((t) => localStorage.setItem("velmoria.settings", JSON.stringify({ theme: t })), theme);
  await page.goto(server.url);
  // The demo answers its first scan after 3.8 s.
  await page.getByText("Appareils détectés").waitFor({ timeout: 15_000 });
  return page;
}

// What has the keyboard, described well enough to tell places apart.
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return "body";
    const where = el.closest("[data-testid=settings-panel]") ? "panel" : el.closest("header") ? "title" : "behind";
    return `${where}:${el.getAttribute("aria-label") ?? el.textContent?.trim()}`;
  });

describe("the settings panel and the keyboard", () => {
  it("takes focus on opening, keeps Tab away from what lies behind, and gives it back to the gear on Escape", async () => {
    const page = await openDemo();
    const gear = page.getByRole("button", { name: "Paramètres" });
    await gear.focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("settings-panel").waitFor();
    await expect(page.getByRole("dialog", { name: "Paramètres" }).count()).resolves.toBe(1);
    expect(await focused(page)).toBe("panel:Fermer les paramètres");

    const visited = new Set<string>();
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press("Tab");
      visited.add(await focused(page));
    }
    expect([...visited].filter((place) => place.startsWith("behind"))).toEqual([]);
    // The receive folder and "Gérer" are reached as buttons.
    expect([...visited].some((place) => place.startsWith("panel:Ouvrir le dossier de réception"))).toBe(true);
    expect([...visited].some((place) => place.includes("Gérer"))).toBe(true);
    // The demo starts with one paired device.
    await expect(page.getByTestId("trusted-summary").textContent()).resolves.toBe("1 appareil enregistré");

    await page.getByRole("button", { name: "Gérer" }).scrollIntoViewIfNeeded();
    await page.screenshot({ path: screenshotPath("page-dark-1120x720-settings-security") });
    await page.keyboard.press("Escape");
    await page.getByTestId("settings-panel").waitFor({ state: "detached" });
    expect(await focused(page)).toBe("title:Paramètres");
    // With the panel gone the body is reachable again, right after the title bar.
    for (let i = 0; i < 6 && !(await focused(page)).startsWith("behind"); i++) await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("behind:Actualiser");
    await page.close();
  });

  it("shows where the keyboard is, in both themes", async () => {
    for (const theme of ["dark", "light"] as const) {
      const page = await openDemo(theme);
      await page.getByRole("button", { name: "Actualiser" }).waitFor();
      await page.getByRole("button", { name: "Paramètres" }).focus();
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      const outline = await page.evaluate(() => {
        // The buttons ease their colours; read the outline where it settles.
        for (const animation of document.getAnimations()) if (animation instanceof CSSTransition) animation.finish();
        const style = getComputedStyle(document.activeElement!);
        return { style: style.outlineStyle, width: style.outlineWidth, colour: style.outlineColor };
      });
      expect(outline.style).toBe("solid");
      expect(outline.width).toBe("2px");
      expect(outline.colour).toBe(theme === "dark" ? "rgb(79, 114, 245)" : "rgb(61, 101, 244)");
      await page.screenshot({ path: screenshotPath(`page-${theme}-1120x720-focus`) });
      await page.close();
    }
  });
});

describe("the receive folder row", () => {
  const answerFolder = (page: Page, problem: string | null) =>
    page.evaluate(
      ([p]) => (window as unknown as { __answer: (c: string, a: unknown) => void }).__answer("check_receive_folder", { ok: { folder: "/mnt/usb/Ondira", problem: p, detail: "Read-only file system" } }),
      [problem] as const,
    );

  it("says when files cannot land in the folder, and stops once another is chosen, in both themes and sizes", async () => {
    for (const theme of ["dark", "light"] as const) {
      for (const viewport of [{ width: 1120, height: 720 }, { width: 900, height: 560 }]) {
        const size = `${viewport.width}x${viewport.height}`;
        const settings = { deviceName: "Poste-Ana", receiveFolder: "/mnt/usb/Ondira", autoDiscovery: true, autoAccept: false, theme, limitSpeed: false, limitValue: 250 };
        const page = await openScripted(
          baseAnswers({
            get_settings: { ok: settings },
            check_receive_folder: { ok: { folder: "/mnt/usb/Ondira", problem: "not_writable", detail: "Read-only file system" } },
            pick_receive_folder: { ok: "/home/ana/Reçus" },
          }),
          viewport,
        );
        await page.screenshot({ path: screenshotPath(`page-${theme}-${size}-main`) });
        // Nothing is asked while nobody looks at the settings.
        expect((await calls(page)).some((c) => c.cmd === "check_receive_folder")).toBe(false);
        await page.getByRole("button", { name: "Paramètres" }).click();
        const problem = page.getByTestId("receive-folder-problem");
        await problem.waitFor();
        await expect(problem.textContent()).resolves.toBe("Ondira ne peut pas écrire dans ce dossier. Les fichiers envoyés seront refusés tant qu'il en est ainsi.");
        await expect(problem.getAttribute("title")).resolves.toBe("Read-only file system");
        // Inside its card, under the row's label and buttons, at the narrow size too.
        // (Measured together: the panel may still be sliding in.)
        const inside = () =>
          problem.evaluate((el) => {
            const card = el.closest(".rounded-card")!.getBoundingClientRect();
            const box = el.getBoundingClientRect();
            const row = el.parentElement!.getBoundingClientRect();
            return box.left >= card.left && box.right <= card.right && box.bottom <= card.bottom && box.top >= row.top + 30;
          });
        await until(inside);
        // The panel has stopped sliding: where it was a moment ago.
        const panelLeft = () => page.getByTestId("settings-panel").evaluate((el) => el.getBoundingClientRect().left);
        await until(async () => {
          const before = await panelLeft();
          await page.waitForTimeout(150);
          return before === (await panelLeft());
        });
        await problem.scrollIntoViewIfNeeded();
        await page.screenshot({ path: screenshotPath(`page-${theme}-${size}-settings-folder-problem`) });

        // Each reason has its own words.
        for (const [reason, opening] of [["missing", "Ce dossier n'existe pas"], ["not_folder", "Ce chemin ne désigne pas un dossier"]] as const) {
          await answerFolder(page, reason);
          await page.evaluate(() => window.dispatchEvent(new Event("focus")));
          await until(async () => ((await problem.textContent()) ?? "").startsWith(opening));
        }

        // Another folder chosen: asked again at once, and it takes files.
        await answerFolder(page, null);
        const before = (await calls(page)).filter((c) => c.cmd === "check_receive_folder").length;
        await page.getByRole("button", { name: "Choisir" }).click();
        await problem.waitFor({ state: "detached" });
        expect((await calls(page)).filter((c) => c.cmd === "check_receive_folder").length).toBeGreaterThan(before);
        await expect(page.getByTestId("receive-folder").textContent()).resolves.toBe("/home/ana/Reçus");
        await page.close();
      }
    }
  });
});

describe("the demo's send area and toasts", () => {
  it("opens the file picker on a click anywhere in the area once a device is selected", async () => {
    const page = await openDemo();
    const area = page.getByTestId("send-area");
    // No device: the area has no click action.
    let opened = false;
    page.on("filechooser", () => (opened = true));
    await area.click({ position: { x: 30, y: 30 } });
    await page.waitForTimeout(300);
    expect(opened).toBe(false);

    await page.getByTestId("device-card").first().click();
    const chooser = page.waitForEvent("filechooser");
    await area.click({ position: { x: 30, y: 30 } });
    await (await chooser).setFiles({ name: "carte.png", mimeType: "image/png", buffer: Buffer.alloc(512) });
    await page.getByTestId("transfer-card").waitFor();
    await page.close();
  });

  it("announces toasts through a polite live region that is there before the first one", async () => {
    const page = await openDemo();
    const region = page.getByTestId("toast-region");
    await expect(region.getAttribute("aria-live")).resolves.toBe("polite");
    await expect(region.textContent()).resolves.toBe("");
    await page.getByTestId("send-area").evaluate((el) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(10)], "note.txt"));
      el.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));
    });
    await region.getByText("Aucun appareil sélectionné").waitFor();
    await page.close();
  });
});

describe("the page on a scripted window bridge", () => {
  it("reads \"1 appareil\" for one device, and tells \"Hors ligne\" in muted colour when the core has no address", async () => {
    const page = await openScripted(baseAnswers({ discover_devices: { ok: [BUREAU] }, get_local_device: { ok: { id: "local", name: "Poste-Ana", ip: "127.0.0.1" } } }));
    await expect(page.getByTestId("title-online").textContent()).resolves.toBe("· 1 appareil");
    const status = page.getByTestId("title-status");
    await page.locator('[data-testid=title-status][data-online="false"]').waitFor();
    await expect(status.textContent()).resolves.toBe("Hors ligne");
    const colours = await status.evaluate((el) => ({ text: getComputedStyle(el).color, muted: getComputedStyle(document.documentElement).getPropertyValue("--muted-foreground").trim() }));
    expect(colours.muted).toBe("#686e8e");
    expect(colours.text).toBe("rgb(104, 110, 142)");
    await page.getByTestId("device-card").first().click();
    await page.screenshot({ path: screenshotPath("page-dark-1120x720-offline") });
    await page.close();

    const online = await openScripted(baseAnswers());
    await online.locator('[data-testid=title-status][data-online="true"]').waitFor();
    await expect(online.getByTestId("title-status").textContent()).resolves.toBe("En ligne");
    await expect(online.getByTestId("title-online").textContent()).resolves.toBe("· 2 appareils");
    await online.close();
  });

  it("says what to check when the first scan finds nobody, and stops saying it when a device appears", async () => {
    const page = await openScripted(baseAnswers({ discover_devices: { ok: [] } }));
    const hint = page.getByTestId("empty-hint");
    await hint.waitFor();
    const text = (await hint.textContent()) ?? "";
    for (const part of ["Aucun appareil trouvé", "Ondira est ouvert sur l'autre ordinateur", "même réseau", "TCP 4455", "UDP 5353"]) expect(text).toContain(part);
    await page.screenshot({ path: screenshotPath("page-dark-1120x720-empty") });
    await emit(page, "device://changed", [BUREAU]);
    await hint.waitFor({ state: "detached" });
    await page.close();

    const settings = baseAnswers().get_settings as { ok: Record<string, unknown> };
    const small = await openScripted(
      baseAnswers({ discover_devices: { ok: [] }, get_settings: { ok: { ...settings.ok, theme: "light" } }, get_local_device: { ok: { ip: "" } } }),
      { width: 900, height: 560 },
    );
    await small.getByTestId("empty-hint").waitFor();
    await small.locator('[data-testid=title-status][data-online="false"]').waitFor();
    await small.screenshot({ path: screenshotPath("page-light-900x560-empty-offline") });
    await small.close();
  });

  it("keeps the picker buttons disabled while a dialog is open, and sends to the device selected at the press", async () => {
    const page = await openScripted(baseAnswers({ pick_files: { hold: true } }));
    await page.getByTestId("device-card").filter({ hasText: "Bureau" }).click();
    const files = page.getByRole("button", { name: "Fichier" });
    const folder = page.getByRole("button", { name: "Dossier" });
    await files.click();
    await until(async () => (await files.isDisabled()) && (await folder.isDisabled()));
    // A click on the area opens no second dialog either.
    await page.getByTestId("send-area").click({ position: { x: 30, y: 30 } });
    // The user changes the selection while the dialog is still open.
    await page.getByTestId("device-card").filter({ hasText: "Salon" }).click();
    await expect(page.getByTestId("main-title").textContent()).resolves.toBe("Envoyer vers Salon");
    await release(page, "pick_files", [{ name: "devis.pdf", ext: "pdf", size: 2048, type: "", path: "/home/ana/devis.pdf" }]);
    await page.getByTestId("transfer-card").waitFor();
    await expect(page.getByTestId("transfer-card").textContent()).resolves.toContain("Bureau");
    const sent = (await calls(page)).filter((c) => c.cmd === "send_file");
    expect(sent.map((c) => [c.args?.deviceId, c.args?.path])).toEqual([["dev-bureau", "/home/ana/devis.pdf"]]);
    expect((await calls(page)).filter((c) => c.cmd === "pick_files" || c.cmd === "pick_folder")).toHaveLength(1);
    await until(async () => !(await files.isDisabled()));
    await page.close();
  });

  it("keeps a full recent list inside the window with its margin: whole at the default size, its last row reached by scrolling the list in the smallest", async () => {
    for (const [theme, size] of [
      ["dark", { width: 900, height: 560 }],
      ["light", { width: 900, height: 560 }],
      ["dark", { width: 1120, height: 720 }],
    ] as const) {
      const settings = baseAnswers().get_settings as { ok: Record<string, unknown> };
      const history = ["rapport.pdf", "photo.jpg", "notes.txt", "budget.xlsx", "plan.dwg", "ancien.zip"].map((name, i) => ({
        id: `h${i}`,
        name,
        size: 1_000_000 * (i + 1),
        to: "Bureau",
        timestamp: new Date(Date.now() - (i + 1) * 3_600_000).toISOString(),
        ago: "",
      }));
      const page = await openScripted(baseAnswers({ get_settings: { ok: { ...settings.ok, theme } }, get_history: { ok: history } }), size);
      await page.getByTestId("device-card").filter({ hasText: "Bureau" }).click();
      const rows = page.getByTestId("recent-row");
      await until(async () => (await rows.count()) === 5);
      await page.waitForTimeout(500);
      await page.screenshot({ path: screenshotPath(`page-${theme}-${size.width}x${size.height}-recent`) });
      expect(await spaceBelow(page, "recent-list")).toBeGreaterThanOrEqual(16);
      const scrolls = await page.getByTestId("recent-list").evaluate((list) => list.scrollHeight > list.clientHeight + 1);
      expect(scrolls).toBe(size.height < 720);
      await rows.last().scrollIntoViewIfNeeded();
      expect(await spaceBelow(page, "recent-list")).toBeGreaterThanOrEqual(16);
      const last = await rows.last().evaluate((row) => {
        const list = row.parentElement!.getBoundingClientRect();
        const own = row.getBoundingClientRect();
        return own.bottom <= list.bottom + 1 && own.top >= list.top - 1;
      });
      expect(last).toBe(true);
      await page.close();
    }
  });

  it("shows the card's progress as a progressbar, and reveals a recent file with Enter", async () => {
    const page = await openScripted(baseAnswers({ pick_files: { ok: [{ name: "plan.pdf", ext: "pdf", size: 4000, type: "", path: "/home/ana/plan.pdf" }] } }));
    await page.getByTestId("device-card").filter({ hasText: "Bureau" }).click();
    await page.getByRole("button", { name: "Fichier" }).click();
    await page.getByTestId("transfer-card").waitFor();
    const id = await until(async () => (await calls(page)).find((c) => c.cmd === "send_file")?.args?.id as string | undefined);
    await emit(page, "transfer://progress", { id, status: "transferring", progress: 42.4, speed: 3 });
    const bar = page.getByTestId("transfer-card").getByRole("progressbar", { name: "plan.pdf" });
    await until(async () => (await bar.getAttribute("aria-valuenow")) === "42");
    await emit(page, "transfer://progress", { id, status: "completed", progress: 100, speed: 0 });
    const row = page.getByRole("button", { name: /plan\.pdf/ });
    await row.waitFor({ timeout: 10_000 });
    await row.focus();
    await page.keyboard.press("Enter");
    await until(async () => (await calls(page)).some((c) => c.cmd === "reveal_path"));
    expect((await calls(page)).filter((c) => c.cmd === "reveal_path").map((c) => c.args)).toEqual([{ path: "/home/ana/plan.pdf" }]);
    await page.keyboard.press(" ");
    await until(async () => (await calls(page)).filter((c) => c.cmd === "reveal_path").length === 2);
    await page.close();
  });

  it("says so when the file dialog fails or the folder holds no file", async () => {
    const page = await openScripted(baseAnswers({ pick_files: { error: "aucune fenêtre de dialogue" }, pick_folder: { error: "Le dossier choisi ne contient aucun fichier" } }));
    await page.getByTestId("device-card").first().click();
    await page.getByRole("button", { name: "Fichier" }).click();
    await page.getByTestId("toast-region").getByText("Le sélecteur de fichiers a échoué.").waitFor();
    await page.getByRole("button", { name: "Dossier" }).click();
    await page.getByTestId("toast-region").getByText("Ce dossier ne contient aucun fichier.").waitFor();
    await page.close();
  });

  it("survives malformed events and a throwing bridge without losing the page", async () => {
    const page = await openScripted(baseAnswers());
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const consoleLines: string[] = [];
    page.on("console", (m) => consoleLines.push(m.text()));
    await emit(page, "device://changed", [null, { id: 3 }, "x"]);
    await emit(page, "device://changed", "not a list");
    await emit(page, "transfer://incoming", { id: "in", size: "big" });
    await emit(page, "transfer://progress", { id: "in", status: "transferring", progress: "NaN" });
    await emit(page, "drop://files", { files: [] });
    await page.getByTestId("empty-hint").waitFor();
    expect(errors).toEqual([]);
    expect(consoleLines.some((l) => l.includes("malformed"))).toBe(true);
    // The page still answers the user.
    await page.getByRole("button", { name: "Paramètres" }).click();
    await page.getByTestId("settings-panel").waitFor();
    await page.close();
  });
});
