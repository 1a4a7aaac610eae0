import { ChevronRight, CircleAlert, CircleCheck, Folder, FolderOpen, Monitor, Shield, Sun, X, Zap } from "lucide-react";
import { AnimatePresence } from "motion/react";
import { useEffect, useRef, useState } from "react";
import { fingerprintText, trustedCountText } from "../lib/trust";
import type { AppSettings, ReceiveFolderState } from "../lib/types";
import { folderProblemText } from "../state/receiveFolder";
import { PanelHeader, Row, Section, SlideOver, smallButton, Switch } from "./settingsLayout";
import { TrustedDevicesPanel, type TrustedDevicesPanelProps } from "./TrustedDevices";

export { Switch } from "./settingsLayout";

export function speedLabel(value: number): string {
  return value >= 1000 ? "1 Gb/s" : `${value} Mb/s`;
}

export function speedDescription(value: number): string {
  return value >= 1000 ? "1 Gbit/s" : `${value} Mbit/s`;
}

export interface SettingsPanelProps {
  settings: AppSettings;
  // What the core says of the receive folder; no problem until it has.
  folderState?: ReceiveFolderState;
  dark: boolean;
  localIp: string;
  // null until the core has answered; empty when it has no key to show.
  fingerprint: string | null;
  // The sub-panel's content, and a way to read the list afresh on opening it.
  trust: Omit<TrustedDevicesPanelProps, "onBack">;
  onManageTrusted: () => void;
  onAutoAcceptTrusted: (on: boolean) => void;
  onDeviceName: (name: string) => void;
  onDark: (dark: boolean) => void;
  onAutoAccept: (on: boolean) => void;
  onLimitSpeed: (on: boolean) => void;
  onLimitValue: (value: number) => void;
  onPickFolder: () => void;
  onRevealFolder: () => void;
  onClose: () => void;
}

export function SettingsPanel(p: SettingsPanelProps) {
  const s = p.settings;
  const folderProblem = p.folderState ? folderProblemText(p.folderState) : null;
  // Opening the panel takes the keyboard into it.
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => closeButton.current?.focus({ preventScroll: true }), []);
  // The trusted devices open over the settings, which stay out of the
  // keyboard's way until the keyboard comes back to "Gérer".
  const [managing, setManaging] = useState(false);
  const manageButton = useRef<HTMLButtonElement>(null);
  const returnToManage = useRef(false);
  useEffect(() => {
    if (managing || !returnToManage.current) return;
    returnToManage.current = false;
    manageButton.current?.focus({ preventScroll: true });
  }, [managing]);
  const openManage = () => {
    p.onManageTrusted();
    setManaging(true);
  };
  const closeManage = () => {
    returnToManage.current = true;
    setManaging(false);
  };
  return (
    <div data-testid="settings-panel" role="dialog" aria-labelledby="settings-title" className="relative flex h-full flex-col overflow-hidden bg-background">
      <PanelHeader
        inert={managing}
        button={closeButton}
        buttonLabel="Fermer les paramètres"
        icon={X}
        onButton={p.onClose}
        titleId="settings-title"
        title="Paramètres"
        subtitle="Ondira v2.0 · VMP/2.0"
      />
      <div inert={managing} className="no-scrollbar min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex max-w-[32rem] flex-col gap-6 p-6">
          <Section icon={Monitor} title="Cet appareil" subtitle="Votre identité sur le réseau">
            <Row label="Nom de l'appareil" description="Visible par les autres">
              <input
                data-testid="device-name"
                aria-label="Nom de l'appareil"
                value={s.deviceName}
                onChange={(e) => p.onDeviceName(e.target.value)}
                className="h-8 w-[13rem] rounded-tile border bg-input-background px-3 font-mono text-sm outline-none focus:ring-2 focus:ring-ring/40"
              />
            </Row>
            <Row label="Adresse réseau" description="Détectée automatiquement">
              <span data-testid="local-ip" className="rounded-tile border bg-muted px-3 py-1.5 font-mono text-xs text-muted-foreground">
                {p.localIp || "Détection…"}
              </span>
            </Row>
          </Section>
          <Section icon={Sun} title="Apparence" subtitle="Thème visuel">
            <Row label="Mode sombre" description="Interface sombre, réduit la fatigue visuelle">
              <Switch label="Mode sombre" checked={p.dark} onChange={p.onDark} />
            </Row>
          </Section>
          <Section icon={Folder} title="Réception de fichiers" subtitle="Dossier et comportement">
            <Row
              label="Dossier de réception"
              description="Où vont les fichiers reçus"
              note={
                folderProblem && (
                  <div
                    role="status"
                    data-testid="receive-folder-problem"
                    title={p.folderState?.detail || undefined}
                    className="mt-2.5 flex items-start gap-2 rounded-tile border border-destructive/20 bg-destructive/8 px-3 py-2 text-[11px] leading-snug font-semibold text-destructive dark:text-red-400"
                  >
                    <CircleAlert className="mt-px size-[0.875rem] shrink-0" />
                    <span>{folderProblem}</span>
                  </div>
                )
              }
            >
              <button
                type="button"
                data-testid="receive-folder"
                title="Ouvrir le dossier de réception"
                aria-label={`Ouvrir le dossier de réception : ${s.receiveFolder}`}
                onClick={p.onRevealFolder}
                className="block max-w-[130px] truncate rounded-tile border bg-muted px-2.5 py-1.5 text-left font-mono text-[10px] text-muted-foreground transition-colors hover:text-foreground"
              >
                {s.receiveFolder}
              </button>
              <button type="button" onClick={p.onPickFolder} className={smallButton}>
                <FolderOpen className="size-[0.875rem]" />
                Choisir
              </button>
            </Row>
            <Row label="Réception automatique" description="Accepter sans fenêtre de confirmation">
              <Switch label="Réception automatique" checked={s.autoAccept} onChange={p.onAutoAccept} />
            </Row>
          </Section>
          <Section icon={Zap} title="Performance réseau" subtitle="Contrôle de bande passante">
            <Row label="Limiter la vitesse d'envoi" description="Pour ne pas saturer votre réseau">
              <Switch label="Limiter la vitesse d'envoi" checked={s.limitSpeed} onChange={p.onLimitSpeed} />
            </Row>
            {s.limitSpeed && (
              <Row label="Vitesse max" description={speedDescription(s.limitValue)}>
                <input
                  data-testid="speed-slider"
                  aria-label="Vitesse max"
                  type="range"
                  min={1}
                  max={1000}
                  step={1}
                  value={s.limitValue}
                  onChange={(e) => p.onLimitValue(Number(e.target.value))}
                  className="range-primary w-28 cursor-pointer"
                />
                <span data-testid="speed-label" className="w-16 text-right font-mono text-xs font-bold">
                  {speedLabel(s.limitValue)}
                </span>
              </Row>
            )}
          </Section>
          <Section icon={Shield} title="Sécurité" subtitle="Chiffrement et appareils de confiance">
            <Row label="Chiffrement bout en bout" description="AES-256-GCM · actif sur tous les transferts">
              <span className="flex items-center gap-1.5 rounded-tile border border-emerald-400/15 bg-emerald-400/8 px-3 py-1.5 text-xs font-bold text-emerald-400">
                <CircleCheck className="size-[0.875rem]" />
                Actif
              </span>
            </Row>
            <Row label="Empreinte de cet appareil" description="Identifie la clé de cet appareil">
              <span data-testid="local-fingerprint" className="rounded-tile border bg-muted px-3 py-1.5 font-mono text-xs whitespace-nowrap text-muted-foreground">
                {p.fingerprint === null ? "Détection…" : p.fingerprint ? fingerprintText(p.fingerprint) : "Indisponible"}
              </span>
            </Row>
            <Row label="Appareils de confiance" description={<span data-testid="trusted-summary">{trustedCountText(p.trust.devices.length)}</span>}>
              <button ref={manageButton} type="button" onClick={openManage} className={smallButton}>
                Gérer
                <ChevronRight className="size-[0.875rem]" />
              </button>
            </Row>
            <Row label="Accepter automatiquement depuis mes appareils de confiance" description="Sans confirmation, si leur clé est vérifiée">
              <Switch label="Accepter automatiquement depuis mes appareils de confiance" checked={s.autoAcceptTrusted} onChange={p.onAutoAcceptTrusted} />
            </Row>
          </Section>
        </div>
      </div>
      <AnimatePresence>
        {managing && (
          <SlideOver key="trusted">
            <TrustedDevicesPanel {...p.trust} onBack={closeManage} />
          </SlideOver>
        )}
      </AnimatePresence>
    </div>
  );
}
