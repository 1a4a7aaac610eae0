import { fileURLToPath } from "node:url";
import { createServer, type Server } from "node:http";
import { mkdtempSync, readFileSync, existsSync, statSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";

const HERE = fileURLToPath(new URL(".", import.meta.url));
export const DIST = resolve(HERE, "../../dist");
export const SCREENSHOTS = resolve(HERE, "../../../build/ui-screenshots");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".svg": "image/svg+xml",
};

// Serves the built page from dist/ on a loopback port; module scripts do not
// load from file: URLs.
export async function serveDist(): Promise<{ url: string; close: () => Promise<void> }> {
  if (!existsSync(join(DIST, "index.html"))) throw new Error("ui/dist is missing: run npm run build first");
  const server: Server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(DIST, path);
    if (!file.startsWith(DIST) || !existsSync(file) || statSync(file).isDirectory()) file = join(DIST, "index.html");
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(() => ok())) };
}

export interface Chromium {
  context: BrowserContext;
  close(): Promise<void>;
}

// Debian's Chromium, never a downloaded one, with a throw-away profile and
// nothing that talks to the network on its own.
export async function launchChromium(viewport = { width: 1120, height: 720 }): Promise<Chromium> {
  const profile = mkdtempSync(join(tmpdir(), "ondira-ui-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    viewport,
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Pixels between the bottom of the element with `testId` and the bottom of
// the window; negative when it runs past it.
export async function spaceBelow(page: Page, testId: string): Promise<number> {
  return page.getByTestId(testId).evaluate((el) => window.innerHeight - el.getBoundingClientRect().bottom);
}

export function screenshotPath(name: string): string {
  mkdirSync(SCREENSHOTS, { recursive: true });
  return join(SCREENSHOTS, `${name}.png`);
}
