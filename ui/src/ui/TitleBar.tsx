import { Moon, Send, Settings, Sun, X } from "lucide-react";
import type { ReactNode, Ref } from "react";
import { deviceCountText } from "../lib/deviceText";
import type { WindowOperation } from "./windowControls";

function windowOperation(operation: WindowOperation): void {
  if (!window.__ONDIRA__) return;
  void import("./windowControls").then((m) => m.runWindowOperation(operation), () => {});
}

function BarButton({ label, onClick, danger, children, ref }: { label: string; onClick: () => void; danger?: boolean; children: ReactNode; ref?: Ref<HTMLButtonElement> }) {
  return (
    <button
      ref={ref}
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className={`flex size-8 items-center justify-center rounded-r text-muted-foreground transition-colors ${
        danger ? "hover:bg-red-500 hover:text-white" : "hover:bg-muted hover:text-foreground"
      }`}
    >
      {children}
    </button>
  );
}

export function TitleBar(props: {
  dark: boolean;
  onlineCount: number;
  // False only once the core has said this computer has no usable address.
  networkUp: boolean;
  settingsButton?: Ref<HTMLButtonElement>;
  onToggleTheme: () => void;
  onOpenSettings: () => void;
}) {
  return (
    <header data-drag-region className="relative z-20 flex h-[2.75rem] shrink-0 items-center gap-2 border-b bg-card px-4 select-none">
      <div data-drag-region className="flex min-w-0 flex-1 items-center gap-2">
        <div className="flex size-6 items-center justify-center rounded-r bg-linear-to-br from-blue-500 via-indigo-500 to-violet-600 shadow-md shadow-indigo-500/30">
          <Send className="size-[0.875rem] text-white" strokeWidth={2.5} />
        </div>
        <span className="text-sm font-black tracking-tight">Ondira</span>
        <span className="h-[0.875rem] w-px bg-border" />
        {props.networkUp ? (
          <>
            <span className="size-1.5 shrink-0 rounded-full bg-emerald-400" style={{ boxShadow: "0 0 6px rgba(52,211,153,0.7)" }} />
            <span data-testid="title-status" data-online="true" className="shrink-0 text-xs font-semibold text-emerald-400">
              En ligne
            </span>
          </>
        ) : (
          <>
            <span className="size-1.5 shrink-0 rounded-full bg-slate-500" />
            <span
              data-testid="title-status"
              data-online="false"
              title="Aucune adresse réseau locale"
              className="shrink-0 text-xs font-semibold text-muted-foreground"
            >
              Hors ligne
            </span>
          </>
        )}
        <span data-testid="title-online" className="hidden truncate text-xs text-muted-foreground min-[600px]:inline">
          · {deviceCountText(props.onlineCount)}
        </span>
      </div>
      <div className="flex items-center gap-1">
        <BarButton label={props.dark ? "Thème clair" : "Thème sombre"} onClick={props.onToggleTheme}>
          {props.dark ? <Sun className="size-4" /> : <Moon className="size-4" />}
        </BarButton>
        <BarButton label="Paramètres" ref={props.settingsButton} onClick={props.onOpenSettings}>
          <Settings className="size-4" />
        </BarButton>
        <span className="mx-1 h-4 w-px bg-border" />
        <BarButton label="Réduire" onClick={() => windowOperation("minimize")}>
          <span className="text-sm leading-none">─</span>
        </BarButton>
        <BarButton label="Agrandir" onClick={() => windowOperation("toggleMaximize")}>
          <span className="text-sm leading-none">□</span>
        </BarButton>
        <BarButton label="Fermer" danger onClick={() => windowOperation("close")}>
          <X className="size-4" />
        </BarButton>
      </div>
    </header>
  );
}
