// Sizes are decimal (1 KB = 1000 bytes); numbers always use a full stop.

function fixed(value: number, decimals: number): string {
  const scale = 10 ** decimals;
  // Half up, with a nudge so 4.25 stored as 4.2499999 still rounds up.
  return (Math.floor(value * scale + 0.5 + 1e-9) / scale).toFixed(decimals);
}

export function formatSize(bytes: number): string {
  if (bytes < 1e3) return `${fixed(bytes, 0)} B`;
  if (bytes < 1e6) return `${fixed(bytes / 1e3, 0)} KB`;
  if (bytes < 1e9) return `${fixed(bytes / 1e6, 1)} MB`;
  return `${fixed(bytes / 1e9, 2)} GB`;
}

export function formatStatBytes(bytes: number): string {
  if (bytes < 1e6) return `${fixed(bytes / 1e3, 0)} KB`;
  if (bytes < 1e9) return `${fixed(bytes / 1e6, 1)} MB`;
  return `${fixed(bytes / 1e9, 1)} GB`;
}

export function formatSpeed(megabytesPerSecond: number): string {
  return `${fixed(megabytesPerSecond, 1)} MB/s`;
}

export function remainingSeconds(size: number, progress: number, speed: number): number {
  return speed > 0 ? (size * (1 - progress / 100)) / (speed * 1e6) : 0;
}

export function formatRemaining(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0 || seconds > 7200) return "—";
  // Rounding the whole first keeps the seconds below 60 (119.5 s is 2m 0s).
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole}s`;
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

export function percentOf(progress: number): number {
  return Math.min(100, Math.round(progress));
}

// Age of a history entry as "il y a …" shows it, measured from its timestamp.
export function formatAge(elapsedMs: number): string {
  const seconds = Math.max(0, Math.floor(elapsedMs / 1000));
  if (seconds < 60) return "quelques secondes";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ${minutes % 60}m`;
  const days = Math.floor(hours / 24);
  return days === 1 ? "1 jour" : `${days} jours`;
}

export function ageOf(entry: { ago: string; timestamp?: string }, now: number): string {
  const at = entry.timestamp === undefined ? NaN : Date.parse(entry.timestamp);
  return Number.isNaN(at) ? entry.ago : formatAge(now - at);
}
