import { Globe, Wifi } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { pillText } from "../lib/deviceText";
import type { DeviceInfo } from "../lib/types";

export function MainHeader({ device }: { device: DeviceInfo | null }) {
  const lan = device?.conn === "LAN";
  return (
    <div className="shrink-0 border-b border-border/60 px-6 py-4">
      <div className="flex min-w-0 items-center gap-3">
        <h1 data-testid="main-title" className="truncate text-base font-black tracking-tight">
          {device ? `Envoyer vers ${device.name}` : "Envoyer un fichier"}
        </h1>
        <AnimatePresence mode="popLayout">
          {device && (
            <motion.span
              key={device.id}
              data-testid="header-pill"
              initial={{ opacity: 0, x: -10, scale: 0.9 }}
              animate={{ opacity: 1, x: 0, scale: 1 }}
              exit={{ opacity: 0, x: 10, scale: 0.9 }}
              transition={{ type: "spring", stiffness: 400, damping: 30 }}
              className={`flex shrink-0 items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-bold ${
                lan ? "bg-blue-500/10 text-blue-400" : "bg-amber-500/10 text-amber-400"
              }`}
            >
              {lan ? <Wifi className="size-3" /> : <Globe className="size-3" />}
              {pillText(device)}
            </motion.span>
          )}
        </AnimatePresence>
      </div>
      <p className="mt-0.5 truncate text-xs text-muted-foreground">
        {device ? `${device.os} · ${device.ip}` : "Sélectionnez un appareil dans la colonne de gauche pour commencer"}
      </p>
    </div>
  );
}
