import { classifyError } from "./errors";
import type { DeviceInfo } from "./types";

// Texts and choices around trusted devices, kept apart from the screens so
// they can be checked on their own.

// The only protocol that can pair; devices without the field are older ones.
export const PAIRING_PROTOCOL = 2;

export function trustedCountText(count: number): string {
  if (count <= 0) return "Aucun appareil enregistré";
  return count === 1 ? "1 appareil enregistré" : `${count} appareils enregistrés`;
}

// The core gives the fingerprint as four groups of four hex digits; a bare
// run of hex digits is grouped the same way so both ends read alike.
export function fingerprintText(fingerprint: string): string {
  const bare = fingerprint.replace(/\s+/g, "").toLowerCase();
  if (!/^[0-9a-f]+$/.test(bare)) return fingerprint.trim();
  return bare.match(/.{1,4}/g)!.join(" ");
}

const two = (n: number) => String(n).padStart(2, "0");

// A calendar day in the user's own time zone, written the French way.
export function formatDay(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()}`;
}

export function pairedText(ms: number | undefined): string {
  return ms === undefined ? "Associé à une date inconnue" : `Associé le ${formatDay(ms)}`;
}

// A clock that is behind the other machine's must not read as the future.
export function lastSeenText(ms: number | undefined, now: number): string {
  if (ms === undefined) return "Pas encore revu";
  const minutes = Math.floor(Math.max(0, now - ms) / 60_000);
  if (minutes < 1) return "Vu à l'instant";
  if (minutes < 60) return `Vu il y a ${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `Vu il y a ${hours} h`;
  const days = Math.floor(hours / 24);
  if (days < 7) return days === 1 ? "Vu hier" : `Vu il y a ${days} jours`;
  return `Vu le ${formatDay(ms)}`;
}

export const NOT_PAIRABLE = {
  paired: "Déjà associé",
  offline: "Hors ligne",
  oldVersion: "Version trop ancienne pour l'association",
} as const;

export interface PairCandidate {
  device: DeviceInfo;
  // Why it cannot be paired now; absent when it can.
  reason?: string;
  trusted: boolean;
}

// Every discovered device, those that can pair first, each group in list order.
export function pairCandidates(devices: readonly DeviceInfo[], trustedIds: ReadonlySet<string> | null): PairCandidate[] {
  const all = devices.map((device): PairCandidate => {
    const trusted = isTrustedDevice(device, trustedIds);
    // Pairing again would only repeat the code check; removing it above is
    // the way to pair it anew.
    if (trusted) return { device, trusted, reason: NOT_PAIRABLE.paired };
    if (!device.online) return { device, trusted, reason: NOT_PAIRABLE.offline };
    if (device.protocol !== PAIRING_PROTOCOL) return { device, trusted, reason: NOT_PAIRABLE.oldVersion };
    return { device, trusted };
  });
  return [...all.filter((c) => !c.reason), ...all.filter((c) => c.reason)];
}

// The page's own list of trusted devices is the fresher word once it has
// been read (it changes the moment a pairing ends); before that, and with a
// core that cannot list them, the device record's own flag counts.
export function isTrustedDevice(device: DeviceInfo, trustedIds: ReadonlySet<string> | null): boolean {
  if (!mayHoldKey(device)) return false;
  return trustedIds ? trustedIds.has(device.id) : device.trusted === true;
}

// The paired device holds a key and announces the protocol that proves it:
// a paired id announced with the older protocol alone is someone else. A
// core that does not say the protocol is taken at its word.
function mayHoldKey(device: DeviceInfo): boolean {
  return device.protocol === undefined || device.protocol >= PAIRING_PROTOCOL;
}

// A device record that disagrees with the list means the list changed
// without the page (a pairing accepted from the receive question).
export function trustDisagrees(devices: readonly DeviceInfo[], trustedIds: ReadonlySet<string>): boolean {
  return devices.some((d) => d.trusted !== undefined && d.trusted !== (trustedIds.has(d.id) && mayHoldKey(d)));
}

// The core words its pairing failures for the user (codes that differ, a
// refusal, a device too old), so its own text says more than the general
// message of the error's code; an empty one gets that message.
export function pairFailureText(error: unknown): string {
  return classifyError(error).message;
}
