// Records exchanged with the core. Fields the page does not read are left out.

export interface DeviceInfo {
  id: string;
  name: string;
  initials: string;
  kind: string;
  os: string;
  online: boolean;
  conn: string;
  ping: number;
  ip: string;
  gradient: string;
  // Set by cores that know trusted devices: whether this one is, and whether
  // it speaks the protocol that can pair (2) or only the older one (1).
  trusted?: boolean;
  protocol?: number;
}

// A device paired with this one, as the core keeps it. Times are
// milliseconds since the epoch; absent when the core did not say.
export interface TrustedDevice {
  id: string;
  name: string;
  fingerprint: string;
  paired?: number;
  lastSeen?: number;
}

// What a finished pairing answers.
export interface PairedDevice {
  id: string;
  name: string;
  fingerprint: string;
}

// The parts of this device's own record the page reads.
// Why received files cannot land in the receive folder.
export type FolderProblem = "missing" | "not_folder" | "not_writable";

export interface ReceiveFolderState {
  // The folder the core receives in, as it says it.
  folder: string;
  problem: FolderProblem | null;
  // The system's words, when it gave a reason (not shown as text: English).
  detail: string;
}

export interface LocalDevice {
  ip: string;
  // Empty when the core has no key to show (an older core).
  fingerprint: string;
}

export interface PickedFile {
  name: string;
  ext: string;
  size: number;
  type?: string;
  path?: string;
  relPath?: string;
}

export type TransferStatus = "transferring" | "completed" | "failed";

export interface TransferProgress {
  id: string;
  status: TransferStatus | string;
  progress: number;
  speed: number;
  // Why a "failed" transfer failed (a later addition of the core).
  reason?: string;
  // What a transfer does while no byte has moved: "hashing" (with
  // phaseProgress) or "waiting" for the answer (a later addition).
  phase?: string;
  phaseProgress?: number;
}

export interface IncomingTransfer {
  id: string;
  name: string;
  path: string;
  size: number;
  from: string;
  // The sender's batch, when it names one: its files show as one reception.
  session?: string;
  count?: number;
}

export interface AppSettings {
  deviceName: string;
  receiveFolder: string;
  autoDiscovery: boolean;
  autoAccept: boolean;
  autoAcceptTrusted: boolean;
  theme: "dark" | "light";
  limitSpeed: boolean;
  limitValue: number;
}

export interface HistoryEntry {
  id: string;
  name: string;
  ext: string;
  size: number;
  to: string;
  from?: string;
  status?: string;
  timestamp?: string;
  ago: string;
  path?: string;
}

export interface Stats {
  network?: string;
  received: number;
  sent: number;
}
