import { ArrowLeft, Link2, LoaderCircle, ShieldCheck, Trash2 } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import { gradientBackground } from "../lib/colors";
import { fingerprintText, lastSeenText, pairedText, trustedCountText, type PairCandidate } from "../lib/trust";
import type { DeviceInfo, TrustedDevice } from "../lib/types";
import { deviceIcon } from "./icons";
import { PanelHeader, Section, smallButton } from "./settingsLayout";
import { useNow } from "./useNow";

export const PAIRING_HINT = "Comparez le code affiché sur les deux écrans";

// The mark a trusted device carries in lists.
export function TrustedMark({ className = "size-3.5" }: { className?: string }) {
  return (
    <span role="img" aria-label="Appareil de confiance" title="Appareil de confiance" className="inline-flex shrink-0 text-emerald-400">
      <ShieldCheck className={className} />
    </span>
  );
}

function Avatar({ device }: { device: DeviceInfo }) {
  const Icon = deviceIcon(device.kind);
  return (
    <div className="flex size-9 shrink-0 items-center justify-center rounded-tile" style={{ background: gradientBackground(device.gradient) }}>
      <Icon className="size-4 text-white/90" strokeWidth={1.5} />
    </div>
  );
}

function TrustedRow({ device, now, removing, onRemove }: { device: TrustedDevice; now: number; removing: boolean; onRemove: () => void }) {
  return (
    <li data-testid="trusted-device" data-device-id={device.id} className="flex items-center gap-3 px-4 py-3">
      <div className="flex size-9 shrink-0 items-center justify-center rounded-tile bg-emerald-400/10">
        <ShieldCheck className="size-4 text-emerald-400" strokeWidth={1.5} />
      </div>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-semibold">{device.name}</div>
        <div className="truncate font-mono text-[11px] text-muted-foreground" title="Empreinte de sa clé">
          {device.fingerprint ? fingerprintText(device.fingerprint) : "Empreinte inconnue"}
        </div>
        <div className="truncate text-[11px] text-muted-foreground">
          {pairedText(device.paired)} · {lastSeenText(device.lastSeen, now)}
        </div>
      </div>
      <button
        type="button"
        aria-label={`Retirer ${device.name} des appareils de confiance`}
        title="Retirer des appareils de confiance"
        disabled={removing}
        onClick={onRemove}
        className={`${smallButton} hover:border-red-400/30 hover:bg-red-400/10 hover:text-red-400 disabled:opacity-50`}
      >
        <Trash2 className="size-[0.875rem]" />
        Retirer
      </button>
    </li>
  );
}

function CandidateRow({ candidate, pairing, busy, onPair }: { candidate: PairCandidate; pairing: boolean; busy: boolean; onPair: () => void }) {
  const { device, reason, trusted } = candidate;
  const detail = reason ?? (device.os || device.ip);
  return (
    <li data-testid="pair-candidate" data-device-id={device.id} data-available={!reason} className="flex items-center gap-3 px-4 py-3">
      {/* A paired device is no lesser entry: shown in full, without the button. */}
      <div className={`flex min-w-0 flex-1 items-center gap-3 ${reason && !trusted ? "opacity-50" : ""}`}>
        <Avatar device={device} />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5">
            <span className="truncate text-sm font-semibold">{device.name}</span>
            {trusted && <TrustedMark />}
          </div>
          <div className="truncate text-[11px] text-muted-foreground">{detail}</div>
        </div>
      </div>
      {!trusted && (
        <button
          type="button"
          aria-label={`Associer ${device.name}`}
          title={reason}
          disabled={reason !== undefined}
          // While a pairing runs the buttons stay focusable (the pressed one
          // keeps the keyboard) but do nothing.
          aria-disabled={busy || undefined}
          onClick={busy ? undefined : onPair}
          className={`${smallButton} disabled:cursor-default disabled:opacity-50 disabled:hover:bg-secondary ${busy && !pairing ? "cursor-default opacity-50" : ""}`}
        >
          {pairing ? <LoaderCircle className="size-[0.875rem] animate-spin" /> : <Link2 className="size-[0.875rem]" />}
          {pairing ? "En cours…" : "Associer"}
        </button>
      )}
    </li>
  );
}

function Empty({ title, text }: { title: string; text: string }) {
  return (
    <div className="px-4 py-4">
      <div className="text-sm font-semibold">{title}</div>
      <div className="mt-0.5 text-[11px] text-muted-foreground">{text}</div>
    </div>
  );
}

export interface TrustedDevicesPanelProps {
  devices: TrustedDevice[];
  candidates: PairCandidate[];
  pairing: DeviceInfo | null;
  removing: readonly string[];
  onPair: (device: DeviceInfo) => void;
  onRemove: (device: TrustedDevice) => void;
  onBack: () => void;
}

// The sub-panel behind "Gérer": the devices this one trusts, and pairing a
// new one. It sits over the settings as a dialog of its own: the keyboard
// goes into it, and Escape or the back button return to "Gérer".
export function TrustedDevicesPanel(p: TrustedDevicesPanelProps) {
  const now = useNow(30_000);
  const back = useRef<HTMLButtonElement>(null);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => back.current?.focus({ preventScroll: true }), []);
  // A removed row takes its focused button along; the keyboard stays in the
  // panel, where Escape still means "back", instead of falling to the page.
  useEffect(() => {
    const focused = document.activeElement;
    if (!focused || focused === document.body) root.current?.focus({ preventScroll: true });
  }, [p.devices, p.candidates]);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape" && !event.defaultPrevented) {
      // Only this layer closes; the settings stay open beneath.
      event.preventDefault();
      p.onBack();
    }
  };
  return (
    <div ref={root} data-testid="trusted-panel" role="dialog" aria-modal="true" aria-labelledby="trusted-title" tabIndex={-1} onKeyDown={onKeyDown} className="flex h-full flex-col bg-background outline-none">
      <PanelHeader
        button={back}
        buttonLabel="Retour aux paramètres"
        icon={ArrowLeft}
        onButton={p.onBack}
        titleId="trusted-title"
        title="Appareils de confiance"
        subtitle={<span data-testid="trusted-count">{trustedCountText(p.devices.length)}</span>}
      />
      {/* Present before a pairing starts, so screen readers hear it begin. */}
      <div role="status" className="sr-only">
        {p.pairing ? `${PAIRING_HINT} (${p.pairing.name})` : ""}
      </div>
      <div className="no-scrollbar min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex max-w-[32rem] flex-col gap-6 p-6">
          <Section icon={ShieldCheck} title="Appareils enregistrés" subtitle="Reconnus à leur clé, même sous un autre nom">
            {p.devices.length === 0 ? (
              <Empty title="Aucun appareil enregistré" text="Associez un appareil ci-dessous pour le reconnaître à coup sûr." />
            ) : (
              <ul aria-label="Appareils enregistrés" className="divide-y">
                {p.devices.map((d) => (
                  <TrustedRow key={d.id} device={d} now={now} removing={p.removing.includes(d.id)} onRemove={() => p.onRemove(d)} />
                ))}
              </ul>
            )}
          </Section>
          <Section icon={Link2} title="Associer un appareil" subtitle="Un code à six chiffres, vérifié sur les deux écrans">
            {p.pairing && (
              <div data-testid="pairing-status" className="flex items-start gap-3 bg-primary/8 px-4 py-3">
                <LoaderCircle className="mt-0.5 size-4 shrink-0 animate-spin text-primary" />
                <div className="min-w-0">
                  <div className="text-sm font-semibold">{PAIRING_HINT}</div>
                  <div className="text-[11px] text-muted-foreground">
                    Association avec {p.pairing.name} : confirmez sur chaque écran si les six chiffres sont identiques.
                  </div>
                </div>
              </div>
            )}
            {p.candidates.length === 0 ? (
              <Empty title="Aucun appareil détecté" text="Ouvrez Ondira sur l'autre ordinateur, sur le même réseau." />
            ) : (
              <ul aria-label="Appareils détectés" className="divide-y">
                {p.candidates.map((c) => (
                  <CandidateRow
                    key={c.device.id}
                    candidate={c}
                    pairing={p.pairing?.id === c.device.id}
                    busy={p.pairing !== null}
                    onPair={() => p.onPair(c.device)}
                  />
                ))}
              </ul>
            )}
          </Section>
        </div>
      </div>
    </div>
  );
}
