import { AnimatePresence } from "motion/react";
import { useCallback, useEffect, useRef, useState, type DragEvent } from "react";
import { droppedFiles } from "../lib/browserPicker";
import { pairCandidates } from "../lib/trust";
import type { App as Pieces } from "../state/app";
import { MainHeader } from "./MainHeader";
import { SendArea } from "./SendArea";
import { SettingsPanel } from "./SettingsPanel";
import { SlideOver } from "./settingsLayout";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";
import { ToastStack } from "./Toasts";
import { TransferActivity } from "./TransferBlock";
import { useStore } from "./useStore";

export function App({ app }: { app: Pieces }) {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [dragging, setDragging] = useState(false);
  const { devices, scanning } = useStore(app.deviceList);
  const { selected } = useStore(app.selection);
  const { settings, dark } = useStore(app.settings);
  const stats = useStore(app.statistics);
  const { ip, online: networkUp, fingerprint } = useStore(app.localAddress);
  const trust = useStore(app.trusted);
  const { picking } = useStore(app.files);
  const { toasts } = useStore(app.toasts);
  const onlineCount = devices.filter((d) => d.online).length;
  const { scanned } = useStore(app.deviceList);
  const folderState = useStore(app.receiveFolder);
  // Whether received files can land in the folder is asked while the
  // settings are open, and again for each folder chosen there.
  useEffect(() => (settingsOpen ? app.receiveFolder.watch() : undefined), [app, settingsOpen, settings.receiveFolder]);

  // The panel behaves as a dialog over the body: Escape closes it, the
  // keyboard goes into it and comes back to the gear that opened it.
  const gear = useRef<HTMLButtonElement>(null);
  const closeSettings = useCallback(() => {
    setSettingsOpen(false);
    gear.current?.focus({ preventScroll: true });
  }, []);
  useEffect(() => {
    if (!settingsOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) {
        event.preventDefault();
        closeSettings();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [settingsOpen, closeSettings]);

  const onDrop = (event: DragEvent) => {
    // In the window the shell describes desktop drops itself (with the
    // absolute paths a send needs) and hands them over as an event.
    if (app.backend.shell) return;
    app.dropFiles(droppedFiles(event.dataTransfer?.files).map((f) => ({ name: f.name, size: f.size, relPath: f.relPath, type: f.type })));
  };

  return (
    <div className="flex h-full flex-col overflow-hidden bg-background text-foreground">
      <TitleBar
        dark={dark}
        onlineCount={onlineCount}
        networkUp={networkUp !== false}
        settingsButton={gear}
        onToggleTheme={() => app.settings.setDark(!dark)}
        onOpenSettings={() => setSettingsOpen(true)}
      />
      <div className="relative flex min-h-0 flex-1 overflow-hidden">
        {/* Behind the open panel nothing can be reached by the keyboard. */}
        <Sidebar
          inert={settingsOpen}
          devices={devices}
          scanning={scanning}
          scanned={scanned}
          selectedId={selected?.id}
          trustedIds={trust.ids}
          stats={stats}
          onRefresh={() => void app.deviceList.refresh()}
          onSelect={(d) => app.selection.select(d)}
        />
        <main inert={settingsOpen} className="flex min-w-0 flex-1 flex-col">
          <MainHeader device={selected} />
          <div className="no-scrollbar flex min-h-0 flex-1 flex-col gap-5 overflow-y-auto px-6 py-5">
            <SendArea
              device={selected}
              dragging={dragging}
              picking={picking}
              onDragging={setDragging}
              onDrop={onDrop}
              onChooseFiles={() => void app.chooseFiles()}
              onChooseFolder={() => void app.chooseFolder()}
            />
            <TransferActivity
              queue={app.queue}
              recent={app.recent}
              onCancel={() => app.queue.cancel()}
              onReveal={(path) => void app.reveal(path)}
            />
          </div>
        </main>
        <AnimatePresence>
          {settingsOpen && (
            <SlideOver key="settings">
              <SettingsPanel
                settings={settings}
                folderState={folderState}
                dark={dark}
                localIp={ip}
                fingerprint={fingerprint}
                trust={{
                  devices: trust.devices,
                  candidates: pairCandidates(devices, trust.ids),
                  pairing: trust.pairing,
                  removing: trust.removing,
                  onPair: (device) => void app.pairDevice(device),
                  onRemove: (device) => void app.removeTrusted(device),
                }}
                onManageTrusted={() => void app.trusted.refresh()}
                onAutoAcceptTrusted={app.settings.setAutoAcceptTrusted}
                onDeviceName={app.settings.setDeviceName}
                onDark={app.settings.setDark}
                onAutoAccept={app.settings.setAutoAccept}
                onLimitSpeed={app.settings.setLimitSpeed}
                onLimitValue={app.settings.setLimitValue}
                onPickFolder={() => void app.chooseReceiveFolder()}
                onRevealFolder={() => void app.reveal(settings.receiveFolder)}
                onClose={closeSettings}
              />
            </SlideOver>
          )}
        </AnimatePresence>
      </div>
      <ToastStack toasts={toasts} onDismiss={(id) => app.toasts.dismiss(id)} />
    </div>
  );
}
