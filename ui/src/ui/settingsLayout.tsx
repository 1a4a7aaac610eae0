import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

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

export function Row({ label, description, children, testId }: { label: string; description: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <div data-testid={testId} className="flex items-center gap-4 px-4 py-[0.875rem]">
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">{label}</div>
        <div className="text-[11px] text-muted-foreground">{description}</div>
      </div>
      <div className="flex shrink-0 items-center gap-2">{children}</div>
    </div>
  );
}

export const smallButton =
  "flex h-8 items-center gap-1.5 rounded-tile border bg-secondary px-3 text-xs font-bold text-secondary-foreground transition-colors hover:bg-muted";
