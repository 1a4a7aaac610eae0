import "@fontsource/inter/latin-300.css";
import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-500.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/inter/latin-700.css";
import "@fontsource/inter/latin-800.css";
import "@fontsource/inter/latin-900.css";
import "@fontsource/geist-mono/latin-400.css";
import "@fontsource/geist-mono/latin-500.css";
import "@fontsource/geist-mono/latin-600.css";
import "./styles.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { pageBackend } from "./lib/bridge";
import { pickInBrowser } from "./lib/browserPicker";
import { createApp } from "./state/app";
import { App } from "./ui/App";

function browserStorage() {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

const app = createApp(pageBackend(), {
  storage: browserStorage(),
  applyTheme: (dark) => document.documentElement.classList.toggle("dark", dark),
  browserPicker: pickInBrowser,
  browserOffline: () => !navigator.onLine,
});
app.start();
window.addEventListener("pagehide", () => app.stop());

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App app={app} />
  </StrictMode>,
);
