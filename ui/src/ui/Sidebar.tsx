import { CircleCheck, Download, Radio, RefreshCw, Upload, Wifi } from "lucide-react";
import { motion } from "motion/react";
import type { ReactNode } from "react";
import { gradientBackground } from "../lib/colors";
import type { DeviceInfo } from "../lib/types";
import type { StatisticsState } from "../state/statistics";
import { isTrustedDevice } from "../lib/trust";
import { deviceIcon } from "./icons";
import { TrustedMark } from "./TrustedDevices";

function PingRing({ className, delay, duration }: { className: string; delay: number; duration: number }) {
  return (
    <span
      className={`pointer-events-none absolute animate-ping rounded-full ${className}`}
      style={{ animationDuration: `${duration}s`, animationDelay: `${delay}s` }}
    />
  );
}

function DeviceCard({ device, selected, trusted, onSelect }: { device: DeviceInfo; selected: boolean; trusted: boolean; onSelect: () => void }) {
  const Icon = deviceIcon(device.kind);
  const online = device.online;
  const look = selected
    ? "border-primary/50 bg-primary/8 shadow-[0_0_0_1px_rgba(79,114,245,0.22),0_4px_24px_rgba(79,114,245,0.14)]"
    : online
      ? "border-border bg-card hover:border-foreground/15 hover:shadow-sm cursor-pointer"
      : "border-border/25 bg-card/40 opacity-35 cursor-default";
  return (
    <motion.div
      role="button"
      aria-pressed={selected}
      aria-disabled={!online}
      tabIndex={online ? 0 : -1}
      data-testid="device-card"
      data-device-id={device.id}
      whileTap={online ? { scale: 0.975 } : undefined}
      onClick={online ? onSelect : undefined}
      onKeyDown={(e) => {
        if (online && (e.key === "Enter" || e.key === " ")) {
          e.preventDefault();
          onSelect();
        }
      }}
      className={`group relative flex w-full shrink-0 items-start gap-[0.875rem] overflow-hidden rounded-card border p-[0.875rem] text-left transition-[border-color,box-shadow,background-color] ${look}`}
    >
      {selected && <span className="pointer-events-none absolute inset-0 bg-linear-to-r from-primary/6 to-transparent" />}
      <div className="relative shrink-0">
        {online && (
          <span
            className="pointer-events-none absolute -inset-[3px] animate-ping rounded-[14px]"
            style={{ background: "radial-gradient(circle, rgba(34,197,94,0.25) 0%, transparent 70%)", animationDuration: "2.8s" }}
          />
        )}
        <div className="relative flex size-12 items-center justify-center rounded-tile" style={{ background: gradientBackground(device.gradient) }}>
          <Icon className="size-5 text-white/90" strokeWidth={1.5} />
        </div>
        <span
          className={`absolute -right-0.5 -bottom-0.5 size-[0.875rem] rounded-full ring-2 ring-card ${online ? "bg-emerald-400" : "bg-slate-500"}`}
        />
      </div>
      <div className="relative min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-sm font-semibold">{device.name}</span>
          {trusted && <TrustedMark />}
          {selected && <CircleCheck className="ml-auto size-4 shrink-0 text-primary" />}
        </div>
        <div className="truncate text-xs text-muted-foreground">{device.os}</div>
        <div className="mt-1.5 flex items-center gap-1.5">
          <span
            className={`rounded-badge px-1.5 py-px font-mono text-[10px] font-semibold ${
              device.conn === "LAN" ? "bg-blue-500/12 text-blue-400" : "bg-amber-500/12 text-amber-400"
            }`}
          >
            {device.conn}
          </span>
          {online && device.ping > 0 && <span className="font-mono text-[10px] text-muted-foreground">{device.ping}ms</span>}
          {online && (
            <span className="truncate font-mono text-[10px] text-muted-foreground/60 opacity-0 transition-opacity group-hover:opacity-100">
              {device.ip}
            </span>
          )}
        </div>
      </div>
    </motion.div>
  );
}

// Shown once a scan has ended with nothing found: the three things that
// keep two computers from seeing each other, in the order worth checking.
function EmptyHint() {
  return (
    <div data-testid="empty-hint" className="mt-1 rounded-card border border-dashed px-4 py-4 text-xs text-muted-foreground">
      <p className="text-sm font-semibold text-foreground">Aucun appareil trouvé</p>
      <p className="mt-1.5">Vérifiez que :</p>
      <ul className="mt-1 list-disc space-y-1 pl-4 leading-snug">
        <li>Ondira est ouvert sur l'autre ordinateur ;</li>
        <li>les deux ordinateurs sont sur le même réseau ;</li>
        <li>
          le pare-feu laisse passer <span className="font-mono">TCP 4455</span> et <span className="font-mono">UDP 5353</span>.
        </li>
      </ul>
    </div>
  );
}

function StatCell({ icon, label, value, testId }: { icon: ReactNode; label: string; value: string; testId: string }) {
  return (
    <div data-testid={testId} className="flex min-w-0 flex-col items-center gap-1 rounded-tile bg-muted/60 px-1 py-2">
      {icon}
      <span className="text-[9px] tracking-wider text-muted-foreground uppercase">{label}</span>
      <span className="max-w-full truncate font-mono text-[10px] font-black">{value}</span>
    </div>
  );
}

export function Sidebar(props: {
  inert?: boolean;
  devices: DeviceInfo[];
  scanning: boolean;
  scanned: boolean;
  selectedId: string | undefined;
  trustedIds: ReadonlySet<string> | null;
  stats: StatisticsState;
  onRefresh: () => void;
  onSelect: (device: DeviceInfo) => void;
}) {
  const online = props.devices.filter((d) => d.online);
  const offline = props.devices.filter((d) => !d.online);
  return (
    <aside inert={props.inert} className="flex w-[294px] shrink-0 flex-col border-r bg-sidebar">
      <div className="flex items-center gap-3 p-4 pb-2">
        <div className="relative flex size-9 shrink-0 items-center justify-center rounded-full border border-primary/25 bg-primary/12">
          {props.scanning && (
            <>
              <PingRing className="inset-0 bg-primary/25" delay={0} duration={1.6} />
              <PingRing className="inset-1 bg-primary/15" delay={0.4} duration={1.6} />
            </>
          )}
          <Radio className="size-4 text-primary" strokeWidth={1.5} />
        </div>
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-bold">{props.scanning ? "Balayage du réseau…" : "Appareils détectés"}</div>
          <div data-testid="sidebar-counts" className="text-[11px] text-muted-foreground">
            {online.length} en ligne · {offline.length} hors ligne
          </div>
        </div>
        <button
          type="button"
          aria-label="Actualiser"
          title="Actualiser"
          disabled={props.scanning}
          onClick={props.onRefresh}
          className="flex size-7 items-center justify-center rounded-tile text-muted-foreground transition-colors hover:bg-muted hover:text-foreground disabled:opacity-60"
        >
          <RefreshCw className={`size-[0.875rem] ${props.scanning ? "animate-spin" : ""}`} />
        </button>
      </div>
      <div data-testid="device-list" className="no-scrollbar flex min-h-0 flex-1 flex-col gap-1.5 overflow-y-auto px-3 pb-3">
        {props.scanned && props.devices.length === 0 && <EmptyHint />}
        {online.map((d) => (
          <DeviceCard key={d.id} device={d} selected={d.id === props.selectedId} trusted={isTrustedDevice(d, props.trustedIds)} onSelect={() => props.onSelect(d)} />
        ))}
        {offline.length > 0 && (
          <div className="my-1 flex items-center gap-2">
            <span className="h-px flex-1 bg-border" />
            <span className="font-mono text-[9px] tracking-widest text-muted-foreground uppercase">Hors ligne</span>
            <span className="h-px flex-1 bg-border" />
          </div>
        )}
        {offline.map((d) => (
          <DeviceCard key={d.id} device={d} selected={false} trusted={isTrustedDevice(d, props.trustedIds)} onSelect={() => {}} />
        ))}
      </div>
      <div className="grid grid-cols-3 gap-2 border-t px-[0.875rem] py-3">
        <StatCell icon={<Wifi className="size-[0.875rem] text-primary" strokeWidth={1.5} />} testId="stat-network" label="Réseau" value={props.stats.network} />
        <StatCell icon={<Download className="size-[0.875rem] text-emerald-400" strokeWidth={1.5} />} testId="stat-received" label="Reçu" value={props.stats.received} />
        <StatCell icon={<Upload className="size-[0.875rem] text-violet-400" strokeWidth={1.5} />} testId="stat-sent" label="Envoyé" value={props.stats.sent} />
      </div>
    </aside>
  );
}
