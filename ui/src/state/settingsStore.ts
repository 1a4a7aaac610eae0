import { COMMANDS, type Backend } from "../lib/bridge";
import { Observable } from "../lib/observable";
import { readSettings } from "../lib/payloads";
import { reportFault } from "../lib/report";
import type { AppSettings } from "../lib/types";

export const SETTINGS_KEY = "velmoria.settings";

export const INITIAL_SETTINGS: AppSettings = {
  deviceName: "Mon-PC-Windows",
  receiveFolder: "C:\\Users\\User\\Downloads\\Ondira",
  autoDiscovery: true,
  autoAccept: false,
  autoAcceptTrusted: false,
  theme: "dark",
  limitSpeed: false,
  limitValue: 250,
};

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface SettingsState {
  settings: AppSettings;
  dark: boolean;
}

function fromStorage(storage: KeyValueStorage | undefined): AppSettings {
  try {
    const text = storage?.getItem(SETTINGS_KEY);
    const stored: unknown = text ? JSON.parse(text) : null;
    if (stored && typeof stored === "object" && !Array.isArray(stored)) return { ...INITIAL_SETTINGS, ...(stored as Partial<AppSettings>) };
  } catch {
    // Unreadable content is ignored.
  }
  return { ...INITIAL_SETTINGS };
}

// The user's settings. In the window nothing is saved before the core's own
// record has arrived: until then the record holds placeholders, and saving it
// would replace the user's real name and folder with them. Loading is not a
// change, so the loaded record is not written back.
export class SettingsStore extends Observable<SettingsState> {
  private loaded: boolean;
  private changedBeforeLoad: Partial<AppSettings> = {};

  constructor(
    private readonly backend: Backend,
    private readonly storage?: KeyValueStorage,
    private readonly applyTheme: (dark: boolean) => void = () => {},
  ) {
    const settings = backend.shell ? { ...INITIAL_SETTINGS } : fromStorage(storage);
    super({ settings, dark: settings.theme === "dark" });
    this.loaded = !backend.shell;
    applyTheme(this.state.dark);
  }

  async start(): Promise<void> {
    if (!this.backend.shell) return;
    let answer: Partial<AppSettings> | undefined;
    try {
      answer = readSettings(await this.backend.call<unknown>(COMMANDS.getSettings));
    } catch (error) {
      // Placeholders stay shown and nothing is ever saved over the stored record.
      reportFault("get_settings failed", error);
      return;
    }
    // Nothing the page shows is its own invention once the core has answered:
    // without the core's name, saving would write a placeholder in its place.
    if (!answer || answer.deviceName === undefined) {
      reportFault("get_settings answered without a device name; nothing will be saved");
      return;
    }
    this.loaded = true;
    const early = this.changedBeforeLoad;
    this.changedBeforeLoad = {};
    this.replace({ ...INITIAL_SETTINGS, ...answer, ...early });
    // Changes the user made while the answer was on its way are theirs to keep.
    if (Object.keys(early).length > 0) this.save();
  }

  get settings(): AppSettings {
    return this.state.settings;
  }

  get dark(): boolean {
    return this.state.dark;
  }

  update(patch: Partial<AppSettings>): void {
    if (!this.loaded) Object.assign(this.changedBeforeLoad, patch);
    this.replace({ ...this.state.settings, ...patch });
    if (this.loaded) this.save();
  }

  setDeviceName = (deviceName: string) => this.update({ deviceName });
  setReceiveFolder = (receiveFolder: string) => this.update({ receiveFolder });
  setAutoDiscovery = (autoDiscovery: boolean) => this.update({ autoDiscovery });
  setAutoAccept = (autoAccept: boolean) => this.update({ autoAccept });
  setAutoAcceptTrusted = (autoAcceptTrusted: boolean) => this.update({ autoAcceptTrusted });
  setTheme = (theme: AppSettings["theme"]) => this.update({ theme });
  setLimitSpeed = (limitSpeed: boolean) => this.update({ limitSpeed });
  setLimitValue = (limitValue: number) => this.update({ limitValue });
  setDark = (dark: boolean) => this.update({ theme: dark ? "dark" : "light" });

  async chooseReceiveFolder(): Promise<void> {
    if (!this.backend.shell) return;
    try {
      const folder = await this.backend.call<string | null>(COMMANDS.pickReceiveFolder);
      if (typeof folder === "string" && folder !== "") this.setReceiveFolder(folder);
    } catch (error) {
      // The folder stays as it was; the caller tells the user.
      reportFault("pick_receive_folder failed", error);
      throw error;
    }
  }

  private replace(settings: AppSettings): void {
    const dark = settings.theme === "dark";
    const themeChanged = dark !== this.state.dark;
    this.set({ settings, dark });
    if (themeChanged) this.applyTheme(dark);
  }

  private save(): void {
    const settings = this.state.settings;
    if (this.backend.shell) {
      this.backend.call(COMMANDS.saveSettings, { settings }).catch((error: unknown) => reportFault("save_settings failed", error));
      return;
    }
    try {
      this.storage?.setItem(SETTINGS_KEY, JSON.stringify(settings));
    } catch (error) {
      // Storage may be full or disabled; the change still shows.
      reportFault("the settings could not be stored", error);
    }
  }
}
