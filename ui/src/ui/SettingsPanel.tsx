import { ChevronRight, CircleCheck, Folder, FolderOpen, Monitor, Shield, Sun, X, Zap, type LucideIcon } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import type { AppSettings } from "../lib/types";

export function speedLabel(value: number): string {
  return value >= 1000 ? "1 Gb/s" : `${value} Mb/s`;
}

export function speedDescription(value: number): string {
  return value >= 1000 ? "1 Gbit/s" : `${value} Mbit/s`;
}

export function Switch({ checked, onChange, label }: { checked: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={() => onChange(!checked)}
      className={`relative h-6 w-11 shrink-0 rounded-full transition-colors duration-200 focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none ${
        checked ? "bg-primary" : "bg-muted"
      }`}
    >
      <span
        className="absolute top-1 left-0 size-4 rounded-full bg-white shadow-sm transition-transform duration-200"
        style={{ transform: `translateX(${checked ? 20 : 4}px)` }}
      />
    </button>
  );
}

function Section({ icon: Icon, title, subtitle, children }: { icon: LucideIcon; title: string; subtitle: string; children: ReactNode }) {
  return (
    <section>
      <div className="mb-2.5 flex items-center gap-2.5">
        <div className="flex size-7 items-center justify-center rounded-tile bg-primary/10">
          <Icon className="size-[0.875rem] text-primary" strokeWidth={1.5} />
        </div>
        <div>
          <div className="text-sm font-black">{title}</div>
          <div className="text-[11px] text-muted-foreground">{subtitle}</div>
        </div>
      </div>
      <div className="divide-y overflow-hidden rounded-card border bg-card">{children}</div>
    </section>
  );
}

function Row({ label, description, children }: { label: string; description: string; children: ReactNode }) {
  return (
    <div className="flex items-center gap-4 px-4 py-[0.875rem]">
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">{label}</div>
        <div className="text-[11px] text-muted-foreground">{description}</div>
      </div>
      <div className="flex shrink-0 items-center gap-2">{children}</div>
    </div>
  );
}

const smallButton =
  "flex h-8 items-center gap-1.5 rounded-tile border bg-secondary px-3 text-xs font-bold text-secondary-foreground transition-colors hover:bg-muted";

export interface SettingsPanelProps {
  settings: AppSettings;
  dark: boolean;
  localIp: string;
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
  // Opening the panel takes the keyboard into it.
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => closeButton.current?.focus({ preventScroll: true }), []);
  return (
    <div data-testid="settings-panel" role="dialog" aria-labelledby="settings-title" className="flex h-full flex-col bg-background">
      <div className="flex h-[60px] shrink-0 items-center gap-3 border-b px-6">
        <button
          ref={closeButton}
          type="button"
          aria-label="Fermer les paramètres"
          onClick={p.onClose}
          className="flex size-8 items-center justify-center rounded-tile text-muted-foreground transition-colors hover:bg-muted hover:text-foreground"
        >
          <X className="size-4" />
        </button>
        <div>
          <h2 id="settings-title" className="text-sm font-black tracking-tight">
            Paramètres
          </h2>
          <div className="font-mono text-[11px] text-muted-foreground">Ondira v2.0 · VMP/2.0</div>
        </div>
      </div>
      <div className="no-scrollbar min-h-0 flex-1 overflow-y-auto">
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
            <Row label="Dossier de réception" description="Où vont les fichiers reçus">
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
            {/* No device is ever registered as trusted yet, and there is nothing to manage. */}
            <Row label="Appareils de confiance" description="Aucun appareil enregistré">
              <button type="button" disabled title="Aucun appareil à gérer" className={`${smallButton} disabled:opacity-50 disabled:hover:bg-secondary`}>
                Gérer
                <ChevronRight className="size-[0.875rem]" />
              </button>
            </Row>
          </Section>
        </div>
      </div>
    </div>
  );
}
