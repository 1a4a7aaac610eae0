import type { LucideIcon } from "lucide-react";
import { motion } from "motion/react";
import type { ReactNode, Ref } from "react";

// The building blocks the settings and their sub-panel share.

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

export function Section({ icon: Icon, title, subtitle, children }: { icon: LucideIcon; title: string; subtitle: string; children: ReactNode }) {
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

// `note`, when given, spans the row's width under its label and control.
export function Row({ label, description, children, note }: { label: string; description: ReactNode; children: ReactNode; note?: ReactNode }) {
  const line = (
    <div className={`flex items-center gap-4 ${note ? "" : "px-4 py-[0.875rem]"}`}>
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">{label}</div>
        <div className="text-[11px] text-muted-foreground">{description}</div>
      </div>
      <div className="flex shrink-0 items-center gap-2">{children}</div>
    </div>
  );
  if (!note) return line;
  return (
    <div className="px-4 py-[0.875rem]">
      {line}
      {note}
    </div>
  );
}

export const smallButton =
  "flex h-8 items-center gap-1.5 rounded-tile border bg-secondary px-3 text-xs font-bold text-secondary-foreground transition-colors hover:bg-muted";

// The 60 px header of a panel: the button that leaves it, then its title.
export function PanelHeader(props: {
  inert?: boolean;
  button: Ref<HTMLButtonElement>;
  buttonLabel: string;
  icon: LucideIcon;
  onButton: () => void;
  titleId: string;
  title: string;
  subtitle: ReactNode;
}) {
  return (
    <div inert={props.inert} className="flex h-[60px] shrink-0 items-center gap-3 border-b px-6">
      <button
        ref={props.button}
        type="button"
        aria-label={props.buttonLabel}
        onClick={props.onButton}
        className="flex size-8 items-center justify-center rounded-tile text-muted-foreground transition-colors hover:bg-muted hover:text-foreground"
      >
        <props.icon className="size-4" />
      </button>
      <div>
        <h2 id={props.titleId} className="text-sm font-black tracking-tight">
          {props.title}
        </h2>
        <div className="font-mono text-[11px] text-muted-foreground">{props.subtitle}</div>
      </div>
    </div>
  );
}

// A layer that enters from the right edge over its frame and leaves the same way.
export function SlideOver({ children }: { children: ReactNode }) {
  return (
    <motion.div
      className="absolute inset-0 z-10"
      initial={{ x: "100%", opacity: 0 }}
      animate={{ x: 0, opacity: 1 }}
      exit={{ x: "100%", opacity: 0 }}
      transition={{ type: "spring", stiffness: 340, damping: 36 }}
    >
      {children}
    </motion.div>
  );
}
