import { EVENTS, revealPath, subscribe, type Backend, type Subscription } from "../lib/bridge";
import { messageFor } from "../lib/errors";
import { isEmptyFolderError, type Validation } from "../lib/files";
import { formatSize } from "../lib/format";
import { reportFault } from "../lib/report";
import { fingerprintText, pairFailureText } from "../lib/trust";
import type { DeviceInfo, PickedFile, TrustedDevice } from "../lib/types";
import { DeviceList } from "./deviceList";
import { DeviceSelection } from "./deviceSelection";
import { FileSelection, type BrowserPicker } from "./fileSelection";
import { LocalAddress } from "./localAddress";
import { ReceiveFolderCheck } from "./receiveFolder";
import { RecentTransfers } from "./recentTransfers";
import { demoSender, shellSender } from "./sender";
import { SettingsStore, type KeyValueStorage } from "./settingsStore";
import { Statistics } from "./statistics";
import { batchToast } from "./batchToasts";
import { Toasts } from "./toasts";
import { TransferQueue } from "./transferQueue";
import { demoTrust, shellTrust, TrustedDevices } from "./trustedDevices";

export interface AppEnvironment {
  storage?: KeyValueStorage;
  applyTheme?: (dark: boolean) => void;
  browserPicker: BrowserPicker;
  // The browser's own idea of being offline.
  browserOffline: () => boolean;
}

export type App = ReturnType<typeof createApp>;

// What the user reads when a dialog or the file manager lets them down.
export const NOTICES = {
  pickerFailed: "Le sélecteur de fichiers a échoué.",
  emptyFolder: "Ce dossier ne contient aucun fichier.",
  folderPickerFailed: "Le sélecteur de dossier a échoué.",
  revealFailed: "Impossible d'ouvrir cet emplacement.",
} as const;

export const TRUST_NOTICES = {
  paired: (name: string) => `${name} fait désormais partie de vos appareils de confiance`,
  pairFailed: (name: string) => `L'association avec ${name} a échoué`,
  fingerprint: (fingerprint: string) => `Empreinte ${fingerprintText(fingerprint)}`,
  removed: (name: string) => `${name} n'est plus un appareil de confiance`,
  removeFailed: (name: string) => `Impossible de retirer ${name} des appareils de confiance`,
} as const;

export const STATS_INTERVAL_MS = 1000;

// Every piece of the screen, made once when the page starts, in the order the
// screen depends on them.
export function createApp(backend: Backend, env: AppEnvironment) {
  const toasts = new Toasts();
  const deviceList = new DeviceList(backend);
  const selection = new DeviceSelection(deviceList);
  const files = new FileSelection(backend, env.browserPicker);
  const recent = new RecentTransfers(backend);
  const settings = new SettingsStore(backend, env.storage, env.applyTheme);
  const localAddress = new LocalAddress(backend);
  const receiveFolder = new ReceiveFolderCheck(backend);
  const statistics = new Statistics(backend);
  const trusted = new TrustedDevices(backend.shell ? shellTrust(backend) : demoTrust());
  // The figures follow completions at most once a second: a batch of small
  // files would otherwise ask the core for them hundreds of times a second.
  let lastRead = -Infinity;
  let readTimer: ReturnType<typeof setTimeout> | undefined;
  const refreshStatistics = () => {
    if (readTimer !== undefined) return;
    const wait = lastRead + STATS_INTERVAL_MS - Date.now();
    readTimer = setTimeout(() => {
      readTimer = undefined;
      lastRead = Date.now();
      void statistics.refresh();
    }, Math.max(0, wait));
  };
  const queue = new TransferQueue(
    backend,
    backend.shell ? shellSender(backend) : demoSender,
    {
      onSent(record, batch) {
        recent.add({ name: record.name, ext: record.ext, size: record.size, to: record.to, from: settings.settings.deviceName, path: record.path }, batch);
        refreshStatistics();
      },
      onReceived(record, batch) {
        recent.add({ name: record.name, ext: record.ext, size: record.size, to: record.from, from: settings.settings.deviceName, status: "completed", path: record.path }, batch);
        refreshStatistics();
      },
      onBatchEnd(summary) {
        recent.send();
        if (summary.done.length > 1) recent.label(summary.batch, { name: summary.folderName, path: summary.folder, count: summary.done.length, size: summary.bytes });
        const toast = batchToast(summary);
        toasts.show(toast.kind, toast.msg, toast.details);
      },
      onCancel() {
        toasts.show("error", "Transfert annulé");
      },
    },
    { deviceGone: (id) => !deviceList.snapshot.devices.some((d) => d.id === id && d.online) },
  );

  // While a batch runs, the totals follow it at least once a second, not
  // only at its files' ends (one large file ends once).
  let followTimer: ReturnType<typeof setInterval> | undefined;
  const followBatch = () => {
    const running = queue.snapshot.transfer !== null;
    if (running && followTimer === undefined) {
      followTimer = setInterval(() => {
        if (readTimer !== undefined || Date.now() - lastRead < STATS_INTERVAL_MS / 2) return;
        lastRead = Date.now();
        void statistics.refresh();
      }, STATS_INTERVAL_MS);
    }
    if (!running && followTimer !== undefined) {
      clearInterval(followTimer);
      followTimer = undefined;
      refreshStatistics();
    }
  };
  let stopFollowing: (() => void) | undefined;

  // In the window the browser's offline flag only tells whether the system
  // has a default route; on a LAN without a gateway the core still reaches
  // its peers, so the flag is consulted in the demo alone.
  const offline = () => !backend.shell && env.browserOffline();

  // `device` is the one selected when the user asked: a dialog answers later,
  // and the selection may have moved in the meantime.
  function sendFlow({ valid, rejected }: Validation, device: DeviceInfo | null = selection.snapshot.selected): void {
    for (const r of rejected) toasts.show("error", r.error.message);
    if (valid.length === 0) return;
    if (!device) {
      toasts.show("error", "Aucun appareil sélectionné");
      return;
    }
    if (offline()) {
      toasts.show("error", messageFor("NETWORK_UNAVAILABLE"));
      return;
    }
    if (valid.length > 1) {
      const total = valid.reduce((sum, f) => sum + f.size, 0);
      toasts.show("info", `${valid.length} fichiers · ${formatSize(total)}`);
    }
    queue.enqueue(valid, device);
  }

  function pickFailed(error: unknown): void {
    if (isEmptyFolderError(error)) {
      toasts.show("info", NOTICES.emptyFolder);
      return;
    }
    reportFault("file picker failed", error);
    toasts.show("error", NOTICES.pickerFailed);
  }

  // One dialog at a time: a press while one is open does nothing.
  function choose(folder: boolean): Promise<void> {
    if (files.snapshot.picking) return Promise.resolve();
    const device = selection.snapshot.selected;
    const picked = folder ? files.chooseFolder() : files.chooseFiles();
    return picked.then((validation) => sendFlow(validation, device), pickFailed).catch((error: unknown) => reportFault("sending the picked files failed", error));
  }

  function reveal(path: string | undefined): Promise<void> {
    return revealPath(backend, path).catch((error: unknown) => {
      reportFault("reveal_path failed", error);
      toasts.show("error", NOTICES.revealFailed);
    });
  }

  function chooseReceiveFolder(): Promise<void> {
    return settings.chooseReceiveFolder().catch(() => toasts.show("error", NOTICES.folderPickerFailed));
  }

  // The outcome reaches the user as a toast, wherever they are by then.
  async function pairDevice(device: DeviceInfo): Promise<void> {
    const outcome = await trusted.pair(device);
    if (!outcome) return;
    if (outcome.ok) {
      const { name, fingerprint } = outcome.device;
      toasts.show("success", TRUST_NOTICES.paired(name), fingerprint ? [TRUST_NOTICES.fingerprint(fingerprint)] : undefined);
    } else {
      toasts.show("error", TRUST_NOTICES.pairFailed(device.name), [pairFailureText(outcome.error)]);
    }
  }

  async function removeTrusted(device: TrustedDevice): Promise<void> {
    try {
      if (await trusted.remove(device.id)) toasts.show("success", TRUST_NOTICES.removed(device.name));
    } catch {
      toasts.show("error", TRUST_NOTICES.removeFailed(device.name));
    }
  }

  const subscriptions: Subscription[] = [];

  return {
    backend,
    toasts,
    deviceList,
    selection,
    files,
    recent,
    settings,
    localAddress,
    receiveFolder,
    statistics,
    trusted,
    queue,
    sendFlow,
    pairDevice,
    removeTrusted,
    chooseFiles: () => choose(false),
    chooseFolder: () => choose(true),
    reveal,
    chooseReceiveFolder,
    dropFiles: (dropped: Parameters<FileSelection["acceptDropped"]>[0]) => sendFlow(files.acceptDropped(dropped)),
    start() {
      deviceList.start();
      void recent.start();
      void settings.start();
      void localAddress.start();
      void statistics.refresh();
      trusted.start(deviceList);
      queue.start();
      if (backend.shell) stopFollowing = queue.subscribe(followBatch);
      if (backend.shell) {
        // Files dropped from the desktop arrive described by the shell, with
        // their absolute paths.
        subscriptions.push(
          subscribe<PickedFile[]>(backend, EVENTS.filesDropped, (dropped) => sendFlow(files.accept(dropped))),
        );
      }
    },
    stop() {
      deviceList.stop();
      selection.stop();
      localAddress.stop();
      trusted.stop();
      queue.stop();
      recent.send();
      clearTimeout(readTimer);
      stopFollowing?.();
      clearInterval(followTimer);
      for (const s of subscriptions) s.stop();
    },
  };
}
