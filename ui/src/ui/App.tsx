import { AnimatePresence, motion } from "motion/react";
import { useState, type DragEvent } from "react";
import { revealPath } from "../lib/bridge";
import { droppedFiles } from "../lib/browserPicker";
import type { App as Pieces } from "../state/app";
import { MainHeader } from "./MainHeader";
import { SendArea } from "./SendArea";
import { SettingsPanel } from "./SettingsPanel";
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
  const { ip } = useStore(app.localAddress);
  const { toasts } = useStore(app.toasts);
  const onlineCount = devices.filter((d) => d.online).length;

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
        onToggleTheme={() => app.settings.setDark(!dark)}
        onOpenSettings={() => setSettingsOpen(true)}
      />
      <div className="relative flex min-h-0 flex-1 overflow-hidden">
        <Sidebar
          devices={devices}
          scanning={scanning}
          selectedId={selected?.id}
          stats={stats}
          onRefresh={() => void app.deviceList.refresh()}
          onSelect={(d) => app.selection.select(d)}
        />
        <main className="flex min-w-0 flex-1 flex-col">
          <MainHeader device={selected} />
          <div className="no-scrollbar flex min-h-0 flex-1 flex-col gap-5 overflow-y-auto px-6 py-5">
            <SendArea
              device={selected}
              dragging={dragging}
              onDragging={setDragging}
              onDrop={onDrop}
              onChooseFiles={() => void app.chooseFiles()}
              onChooseFolder={() => void app.chooseFolder()}
            />
            <TransferActivity
              queue={app.queue}
              recent={app.recent}
              onCancel={() => app.queue.cancel()}
              onReveal={(path) => revealPath(app.backend, path)}
            />
          </div>
        </main>
        <AnimatePresence>
          {settingsOpen && (
            <motion.div
              key="settings"
              className="absolute inset-0 z-10"
              initial={{ x: "100%", opacity: 0 }}
              animate={{ x: 0, opacity: 1 }}
              exit={{ x: "100%", opacity: 0 }}
              transition={{ type: "spring", stiffness: 340, damping: 36 }}
            >
              <SettingsPanel
                settings={settings}
                dark={dark}
                localIp={ip}
                onDeviceName={app.settings.setDeviceName}
                onDark={app.settings.setDark}
                onAutoAccept={app.settings.setAutoAccept}
                onLimitSpeed={app.settings.setLimitSpeed}
                onLimitValue={app.settings.setLimitValue}
                onPickFolder={() => void app.settings.chooseReceiveFolder()}
                onRevealFolder={() => revealPath(app.backend, settings.receiveFolder)}
                onClose={() => setSettingsOpen(false)}
              />
            </motion.div>
          )}
        </AnimatePresence>
      </div>
      <ToastStack toasts={toasts} onDismiss={(id) => app.toasts.dismiss(id)} />
    </div>
  );
}
