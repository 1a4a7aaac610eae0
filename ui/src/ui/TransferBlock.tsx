import { CircleAlert, CircleCheck, Clock, Folder, X, Zap } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { fileKindStyle } from "../lib/files";
import { ageOf, formatRemaining, formatSize, formatSpeed, remainingSeconds } from "../lib/format";
import type { RecentRow, RecentTransfers } from "../state/recentTransfers";
import type { TransferQueue } from "../state/transferQueue";
import { batchFigures, cardPercent, type TransferCard as Card } from "../state/transfers/figures";
import { fileKindIcon } from "./icons";
import { useNow } from "./useNow";
import { useThrottledStores } from "./useStore";

function SectionLabel({ text, waiting = 0 }: { text: string; waiting?: number }) {
  return (
    <div className="mb-2.5 flex shrink-0 items-center gap-2.5">
      <span className="text-[10px] font-bold tracking-[0.1em] text-muted-foreground uppercase">{text}</span>
      <span className="h-px flex-1 bg-border" />
      {waiting > 0 && (
        <span data-testid="transfer-waiting" className="rounded-full bg-muted px-2 py-0.5 font-mono text-[10px] font-semibold text-muted-foreground">
          + {waiting} en attente
        </span>
      )}
    </div>
  );
}

function TransferCard({ card, onCancel }: { card: Card; onCancel: () => void }) {
  const style = fileKindStyle(card.ext);
  const Icon = fileKindIcon(style.kind);
  const percent = cardPercent(card);
  const batch = card.count > 1;
  const figures = batchFigures(card);
  return (
    <motion.div
      data-testid="transfer-card"
      data-finished={card.finished}
      initial={{ opacity: 0, y: 14 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ type: "spring", stiffness: 300, damping: 28 }}
      className="overflow-hidden rounded-card border bg-card"
    >
      <div
        className="relative h-[3px] overflow-hidden bg-muted"
        role="progressbar"
        aria-label={card.name}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        aria-valuetext={`${percent} %`}
      >
        {/* Scaled rather than sized: a transform moves on the compositor,
            where a width would lay the page out again on every frame of
            the transition. The sweep inside scales with it, as before. */}
        <div
          className="absolute inset-0 origin-left overflow-hidden bg-linear-to-r from-primary via-accent to-primary transition-transform duration-500 ease-out"
          style={{ transform: `scaleX(${percent / 100})` }}
        >
          {!card.finished && <span className="absolute inset-0 animate-sweep bg-linear-to-r from-transparent via-white/35 to-transparent" />}
        </div>
      </div>
      <div className="p-4">
        <div className="flex items-center gap-3">
          <div className={`flex size-11 shrink-0 items-center justify-center rounded-tile ${style.bg}`}>
            <Icon className={`size-5 ${style.fg}`} strokeWidth={1.5} />
          </div>
          <div className="min-w-0 flex-1">
            <div data-testid="transfer-name" className="truncate text-sm font-bold">
              {card.name}
            </div>
            <div className="truncate text-xs text-muted-foreground">
              {batch ? (
                <>
                  <span data-testid="transfer-count" className="font-semibold text-foreground/75">
                    {figures.files}
                  </span>
                  <span className="mx-1.5 opacity-40">·</span>
                  <span data-testid="transfer-bytes">{figures.bytes}</span>
                </>
              ) : (
                formatSize(card.size)
              )}
              <span className="mx-1.5 opacity-40">→</span>
              <span className="text-foreground/75">{card.to}</span>
            </div>
          </div>
          {card.finished ? (
            <div className="flex size-9 shrink-0 items-center justify-center rounded-tile bg-emerald-400/10">
              <CircleCheck className="size-4 text-emerald-400" />
            </div>
          ) : (
            <button
              type="button"
              aria-label="Annuler le transfert"
              title="Annuler le transfert"
              onClick={onCancel}
              className="flex size-9 shrink-0 items-center justify-center rounded-tile text-muted-foreground transition-colors hover:bg-destructive/10 hover:text-destructive"
            >
              <X className="size-4" />
            </button>
          )}
        </div>
        <div className="mt-4 flex items-center justify-between">
          {card.finished && card.failed > 0 ? (
            <>
              <span className="flex items-center gap-1.5 text-xs font-semibold text-amber-400">
                <CircleAlert className="size-3.5" />
                {card.arrived} / {card.count} fichiers · {card.failed} en échec
              </span>
              <span className="font-mono text-sm font-black text-amber-400">100%</span>
            </>
          ) : card.finished ? (
            <>
              <span className="flex items-center gap-1.5 text-xs font-semibold text-emerald-400">
                <CircleCheck className="size-3.5" />
                Transfert terminé avec succès
              </span>
              <span className="font-mono text-sm font-black text-emerald-400">100%</span>
            </>
          ) : (
            <>
              {card.phase !== undefined ? (
                <span data-testid="transfer-phase" className="flex items-center gap-1 text-xs text-muted-foreground">
                  <Clock className="size-3" />
                  {card.phase}
                </span>
              ) : (
                <span className="flex items-center gap-4 font-mono text-xs text-muted-foreground">
                  <span className="flex items-center gap-1">
                    <Zap className="size-3 text-amber-400" />
                    {formatSpeed(card.speed)}
                  </span>
                  <span className="flex items-center gap-1">
                    <Clock className="size-3" />
                    {formatRemaining(remainingSeconds(card.size, card.progress, card.speed))} restant
                  </span>
                </span>
              )}
              <span data-testid="transfer-percent" className="font-mono text-sm font-black text-primary">
                {percent}%
              </span>
            </>
          )}
        </div>
      </div>
    </motion.div>
  );
}

const FOLDER_STYLE = { bg: "bg-sky-400/10", fg: "text-sky-400" };

function RecentList({ rows, onReveal }: { rows: RecentRow[]; onReveal: (path: string) => void }) {
  const now = useNow(30_000);
  // More rows than the window has room for scroll inside the list, whose
  // edge and margin stay in sight.
  return (
    <div data-testid="recent-list" className="no-scrollbar min-h-0 divide-y divide-border/50 overflow-y-auto rounded-card border bg-card">
      {rows.map((entry) => {
        const style = entry.folder ? FOLDER_STYLE : fileKindStyle(entry.ext);
        const Icon = entry.folder ? Folder : fileKindIcon(fileKindStyle(entry.ext).kind);
        const path = entry.path;
        const tooltip = entry.count > 1 ? "Ouvrir le dossier" : "Ouvrir l'emplacement du fichier";
        return (
          <div
            key={entry.id}
            data-testid="recent-row"
            title={path ? tooltip : undefined}
            onClick={path ? () => onReveal(path) : undefined}
            role={path ? "button" : undefined}
            tabIndex={path ? 0 : undefined}
            onKeyDown={
              path
                ? (e) => {
                    if (e.key === "Enter" || e.key === " ") {
                      e.preventDefault();
                      onReveal(path);
                    }
                  }
                : undefined
            }
            className={`flex items-center gap-3 px-[0.875rem] py-2.5 transition-colors hover:bg-muted/50 ${path ? "cursor-pointer" : ""}`}
          >
            <div className={`flex size-8 shrink-0 items-center justify-center rounded-tile ${style.bg}`}>
              <Icon className={`size-4 ${style.fg}`} strokeWidth={1.5} />
            </div>
            <div className="min-w-0 flex-1">
              <div className="truncate text-xs font-semibold">{entry.name}</div>
              <div className="truncate text-[11px] text-muted-foreground">
                {entry.count > 1 && `${entry.count} fichiers · `}
                {formatSize(entry.size)} · {entry.to}
              </div>
            </div>
            <div className="flex shrink-0 flex-col items-end gap-0.5">
              <CircleCheck className="size-[0.875rem] text-emerald-400" />
              <span className="font-mono text-[10px] text-muted-foreground">il y a {ageOf(entry, now)}</span>
            </div>
          </div>
        );
      })}
    </div>
  );
}

export function TransferBlock(props: {
  transfer: Card | null;
  waiting?: number;
  rows: RecentRow[];
  onCancel: () => void;
  onReveal: (path: string) => void;
}) {
  return (
    <AnimatePresence mode="wait">
      {props.transfer ? (
        <motion.section key={`card-${props.transfer.id}`} className="shrink-0" initial={{ opacity: 0 }} animate={{ opacity: 1 }} exit={{ opacity: 0 }}>
          <SectionLabel text="Transfert en cours" waiting={props.waiting} />
          <TransferCard card={props.transfer} onCancel={props.onCancel} />
        </motion.section>
      ) : props.rows.length > 0 ? (
        <motion.section key="recent" className="flex min-h-0 flex-col" initial={{ opacity: 0 }} animate={{ opacity: 1 }} exit={{ opacity: 0 }}>
          <SectionLabel text="Transferts récents" />
          <RecentList rows={props.rows} onReveal={props.onReveal} />
        </motion.section>
      ) : null}
    </AnimatePresence>
  );
}

// The block bound to the queue and the recent list itself, so that a batch's
// many updates redraw this block alone, and a few times a second at most.
export function TransferActivity(props: { queue: TransferQueue; recent: RecentTransfers; onCancel: () => void; onReveal: (path: string) => void }) {
  const [{ transfer, waiting }, { rows }] = useThrottledStores(props.queue, props.recent);
  return <TransferBlock transfer={transfer} waiting={waiting} rows={rows} onCancel={props.onCancel} onReveal={props.onReveal} />;
}
