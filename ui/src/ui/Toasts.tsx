import { Bell, CircleAlert, CircleCheck, X } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import type { Toast, ToastKind } from "../state/toasts";

const LOOKS: Record<ToastKind, { Icon: typeof Bell; text: string; bar: string }> = {
  success: { Icon: CircleCheck, text: "text-emerald-400", bar: "bg-emerald-400" },
  error: { Icon: CircleAlert, text: "text-red-400", bar: "bg-red-400" },
  info: { Icon: Bell, text: "text-sky-400", bar: "bg-sky-400" },
};

const NAMES_SHOWN = 3;

// The names behind a toast: the first few in full, all of them on hover.
function ToastDetails({ names }: { names: string[] }) {
  const more = names.length - NAMES_SHOWN;
  return (
    <ul data-testid="toast-details" title={names.join("\n")} className="mt-1 space-y-px text-xs text-muted-foreground">
      {names.slice(0, NAMES_SHOWN).map((name, i) => (
        <li key={i} className="truncate">
          {name}
        </li>
      ))}
      {more > 0 && <li>et {more} autre{more > 1 ? "s" : ""}</li>}
    </ul>
  );
}

export function ToastStack({ toasts, onDismiss }: { toasts: Toast[]; onDismiss: (id: string) => void }) {
  return (
    // Always present, so screen readers know the region before a toast lands in it.
    <div
      data-testid="toast-region"
      role="region"
      aria-label="Notifications"
      aria-live="polite"
      aria-relevant="additions text"
      className="pointer-events-none fixed right-5 bottom-5 z-50 flex flex-col gap-2"
    >
      <AnimatePresence initial={false}>
        {toasts.map((toast) => {
          const look = LOOKS[toast.kind];
          return (
            <motion.div
              key={toast.id}
              layout
              data-testid="toast"
              data-kind={toast.kind}
              initial={{ opacity: 0, x: 56, scale: 0.9 }}
              animate={{ opacity: 1, x: 0, scale: 1 }}
              exit={{ opacity: 0, x: 56, scale: 0.9 }}
              transition={{ type: "spring", stiffness: 420, damping: 34 }}
              className="pointer-events-auto relative flex max-w-[24rem] min-w-[272px] items-start gap-2.5 overflow-hidden rounded-card border bg-card p-3 pl-4 shadow-xl"
            >
              <span className={`absolute inset-y-0 left-0 w-[3px] ${look.bar}`} />
              <look.Icon className={`mt-px size-4 shrink-0 ${look.text}`} strokeWidth={2} />
              <div className="min-w-0 flex-1">
                <span data-testid="toast-text" className="block text-sm leading-snug text-foreground">
                  {toast.msg}
                </span>
                {toast.details && <ToastDetails names={toast.details} />}
              </div>
              <button
                type="button"
                aria-label="Fermer la notification"
                onClick={() => onDismiss(toast.id)}
                className="flex shrink-0 items-center justify-center rounded-r p-0.5 text-muted-foreground transition-colors hover:bg-muted hover:text-foreground"
              >
                <X className="size-[0.875rem]" />
              </button>
            </motion.div>
          );
        })}
      </AnimatePresence>
    </div>
  );
}
