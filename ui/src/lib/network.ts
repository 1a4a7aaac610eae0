// The core answers "127.0.0.1" (or nothing) for its address when the machine
// has no usable IPv4 address; only an address other machines could reach
// counts as being on the network.
export function isUsableIpv4(text: unknown): boolean {
  if (typeof text !== "string") return false;
  const match = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text.trim());
  if (!match) return false;
  const bytes = match.slice(1).map(Number);
  if (bytes.some((b) => b > 255)) return false;
  if (bytes.every((b) => b === 0)) return false;
  if (bytes[0] === 127) return false;
  if (bytes[0] === 169 && bytes[1] === 254) return false;
  return true;
}
