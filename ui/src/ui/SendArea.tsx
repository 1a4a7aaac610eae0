import { FolderOpen, Upload } from "lucide-react";
import { motion } from "motion/react";
import { useRef, type DragEvent } from "react";
import { gradientBackground } from "../lib/colors";
import type { DeviceInfo } from "../lib/types";

function CornerBrackets() {
  const common = "pointer-events-none absolute size-8 border-primary";
  return (
    <>
      <span className={`${common} top-[-2px] left-[-2px] rounded-tl-area border-t-2 border-l-2`} />
      <span className={`${common} top-[-2px] right-[-2px] rounded-tr-area border-t-2 border-r-2`} />
      <span className={`${common} bottom-[-2px] left-[-2px] rounded-bl-area border-b-2 border-l-2`} />
      <span className={`${common} right-[-2px] bottom-[-2px] rounded-br-area border-r-2 border-b-2`} />
    </>
  );
}

const buttonMotion = { whileHover: { scale: 1.04 }, whileTap: { scale: 0.96 } };

export function SendArea(props: {
  device: DeviceInfo | null;
  dragging: boolean;
  onDragging: (dragging: boolean) => void;
  onDrop: (event: DragEvent) => void;
  // A dialog is open: the buttons wait for it instead of opening another.
  picking: boolean;
  onChooseFiles: () => void;
  onChooseFolder: () => void;
}) {
  const { device, dragging, picking } = props;
  // The text invites a click anywhere on the area; the buttons stay the
  // keyboard's way in, so the area itself is not a second tab stop.
  const clickable = device !== null && !dragging && !picking;
  // dragenter/dragleave fire for every child; count them to know when the
  // pointer really left the area.
  const depth = useRef(0);
  const look = dragging
    ? "border-primary shadow-[inset_0_0_80px_rgba(79,114,245,0.12)]"
    : device
      ? `border-border/50 hover:border-primary/35 hover:bg-primary/3 ${picking ? "" : "cursor-pointer"}`
      : "border-border/25";
  return (
    <div
      data-testid="send-area"
      data-state={dragging ? "dragging" : device ? "device" : "none"}
      onClick={clickable ? props.onChooseFiles : undefined}
      onDragEnter={(e) => {
        e.preventDefault();
        depth.current += 1;
        if (device) props.onDragging(true);
      }}
      onDragOver={(e) => {
        e.preventDefault();
        if (device && !dragging) props.onDragging(true);
      }}
      onDragLeave={() => {
        depth.current = Math.max(0, depth.current - 1);
        if (depth.current === 0) props.onDragging(false);
      }}
      onDrop={(e) => {
        e.preventDefault();
        depth.current = 0;
        props.onDragging(false);
        props.onDrop(e);
      }}
      // Its own height when there is room; the space around its content is
      // the first to go when the card or the recent list below needs it, and
      // the content itself never is.
      className={`relative flex min-h-min shrink-[100] basis-[18.5rem] items-center justify-center rounded-area border-2 border-dashed py-4 transition-all duration-300 ${look}`}
      style={dragging ? { background: "radial-gradient(ellipse 80% 70% at 50% 50%, rgba(79,114,245,0.09) 0%, transparent 70%)" } : undefined}
    >
      {dragging && <CornerBrackets />}
      <motion.div
        animate={{ scale: dragging ? 1.06 : 1 }}
        transition={{ type: "spring", stiffness: 280, damping: 24 }}
        className="flex flex-col items-center gap-5 px-8 text-center short:gap-2.5"
      >
        <div
          className={`relative flex size-20 items-center justify-center rounded-card short:size-14 transition-colors duration-300 ${dragging ? "bg-primary/20" : "bg-muted"}`}
        >
          {dragging ? (
            <>
              <span className="absolute inset-0 animate-ping rounded-card bg-primary/15" style={{ animationDuration: "1s" }} />
              <Upload className="size-8 text-primary" strokeWidth={1.5} />
            </>
          ) : device ? (
            <div
              className="flex size-12 items-center justify-center rounded-tile short:size-10 text-sm font-black tracking-wider text-white"
              style={{ background: gradientBackground(device.gradient) }}
            >
              {device.initials}
            </div>
          ) : (
            <Upload className="size-8 text-muted-foreground" strokeWidth={1.5} />
          )}
        </div>
        <div className="flex flex-col items-center gap-1.5">
          <div className="text-base font-bold">
            {dragging ? "Relâchez pour envoyer" : device ? `Envoyer vers ${device.name}` : "Sélectionnez un appareil"}
          </div>
          <p className="max-w-[280px] text-sm text-muted-foreground short:max-w-none">
            {dragging
              ? "Le fichier sera transféré immédiatement"
              : device
                ? "Glissez un fichier ici, ou cliquez pour parcourir"
                : "Choisissez un appareil dans la colonne de gauche pour démarrer"}
          </p>
        </div>
        {device && !dragging && (
          <div className="flex items-center gap-2.5">
            <motion.button
              type="button"
              {...(picking ? {} : buttonMotion)}
              disabled={picking}
              onClick={(e) => {
                e.stopPropagation();
                props.onChooseFiles();
              }}
              className="flex items-center gap-2 rounded-tile bg-primary px-5 py-2.5 text-sm font-bold text-primary-foreground shadow-lg shadow-primary/25 hover:opacity-90 disabled:opacity-50"
            >
              <Upload className="size-4" />
              Fichier
            </motion.button>
            <motion.button
              type="button"
              {...(picking ? {} : buttonMotion)}
              disabled={picking}
              onClick={(e) => {
                e.stopPropagation();
                props.onChooseFolder();
              }}
              className="flex items-center gap-2 rounded-tile border bg-card px-5 py-2.5 text-sm font-bold text-foreground hover:bg-muted disabled:opacity-50 disabled:hover:bg-card"
            >
              <FolderOpen className="size-4" />
              Dossier
            </motion.button>
          </div>
        )}
      </motion.div>
    </div>
  );
}
