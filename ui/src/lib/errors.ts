export type ErrorCode =
  | "DEVICE_NOT_FOUND"
  | "NETWORK_UNAVAILABLE"
  | "TRANSFER_INTERRUPTED"
  | "FILE_TOO_LARGE"
  | "INSUFFICIENT_DISK_SPACE"
  | "RECEPTION_REFUSED"
  | "UNKNOWN";

const MESSAGES: Record<ErrorCode, string> = {
  DEVICE_NOT_FOUND: "Appareil introuvable. Vérifiez qu'il est allumé et sur le même réseau.",
  NETWORK_UNAVAILABLE: "Réseau indisponible. Vérifiez votre connexion au réseau local.",
  TRANSFER_INTERRUPTED: "Le transfert a été interrompu.",
  FILE_TOO_LARGE: "Fichier trop volumineux.",
  INSUFFICIENT_DISK_SPACE: "Espace disque insuffisant sur l'appareil de destination.",
  RECEPTION_REFUSED: "L'appareil destinataire a refusé la réception.",
  UNKNOWN: "Une erreur inattendue est survenue.",
};

export class AppError extends Error {
  readonly code: ErrorCode;
  constructor(code: ErrorCode, message: string) {
    super(message);
    this.code = code;
    this.name = "AppError";
  }
}

export function messageFor(code: ErrorCode): string {
  return MESSAGES[code];
}

// First match wins, so a text naming both a missing device and the network
// counts as a missing device.
const RULES: ReadonlyArray<readonly [RegExp, ErrorCode]> = [
  [/not\s*found|introuvable/i, "DEVICE_NOT_FOUND"],
  [/network|réseau|offline|hors\s*ligne/i, "NETWORK_UNAVAILABLE"],
  [/interrupt|interrompu|abort|annul/i, "TRANSFER_INTERRUPTED"],
  [/too\s*large|volumineux/i, "FILE_TOO_LARGE"],
  [/disk|espace|space/i, "INSUFFICIENT_DISK_SPACE"],
  [/refus|reject|denied/i, "RECEPTION_REFUSED"],
];

function textOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return "";
}

export function classifyError(error: unknown): AppError {
  if (error instanceof AppError) return error;
  const text = textOf(error);
  const code = RULES.find(([pattern]) => pattern.test(text))?.[1] ?? "UNKNOWN";
  return new AppError(code, text === "" ? messageFor(code) : text);
}

// What the core's "transfer://progress" says in `reason` when a transfer
// fails, onto the page's codes. A reason this page does not know yet, or
// none (an earlier core), reads as an interruption, as before reasons.
const REASONS: Readonly<Record<string, ErrorCode>> = {
  refused: "RECEPTION_REFUSED",
  folder_not_writable: "RECEPTION_REFUSED",
  name_refused: "RECEPTION_REFUSED",
  invalid_input: "RECEPTION_REFUSED",
  no_space: "INSUFFICIENT_DISK_SPACE",
  unreachable: "DEVICE_NOT_FOUND",
  network_lost: "TRANSFER_INTERRUPTED",
  timed_out: "TRANSFER_INTERRUPTED",
  cancelled: "TRANSFER_INTERRUPTED",
  digest_mismatch: "TRANSFER_INTERRUPTED",
  not_found: "TRANSFER_INTERRUPTED",
  peer_key_changed: "UNKNOWN",
};

export function errorForReason(reason: string | undefined): AppError {
  const code = (reason !== undefined && Object.hasOwn(REASONS, reason) ? REASONS[reason] : undefined) ?? "TRANSFER_INTERRUPTED";
  return new AppError(code, messageFor(code));
}

export function displayMessage(error: unknown): string {
  return messageFor(classifyError(error).code);
}
