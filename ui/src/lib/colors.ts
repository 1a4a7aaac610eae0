// The fixed colours by hue and shade; also the vocabulary of the gradient
// tokens the core sends ("from-indigo-500 to-blue-600").
export const COLORS: Readonly<Record<string, string>> = {
  "emerald-400": "oklch(76.5% .177 163.223)",
  "emerald-500": "oklch(69.6% .17 162.48)",
  "emerald-600": "oklch(59.6% .145 163.225)",
  "red-400": "oklch(70.4% .191 22.216)",
  "red-500": "oklch(63.7% .237 25.331)",
  "sky-400": "oklch(74.6% .16 232.661)",
  "sky-600": "oklch(58.8% .158 241.966)",
  "amber-400": "oklch(82.8% .189 84.429)",
  "amber-500": "oklch(76.9% .188 70.08)",
  "rose-400": "oklch(71.2% .194 13.428)",
  "rose-500": "oklch(64.5% .246 16.439)",
  "violet-400": "oklch(70.2% .183 293.541)",
  "violet-500": "oklch(60.6% .25 292.717)",
  "violet-600": "oklch(54.1% .281 293.009)",
  "fuchsia-600": "oklch(59.1% .293 322.896)",
  "blue-400": "oklch(70.7% .165 254.624)",
  "blue-500": "oklch(62.3% .214 259.815)",
  "blue-600": "oklch(54.6% .245 262.881)",
  "indigo-500": "oklch(58.5% .233 277.117)",
  "slate-400": "oklch(70.4% .04 256.788)",
  "slate-500": "oklch(55.4% .046 257.417)",
  "slate-600": "oklch(44.6% .043 257.281)",
  "teal-500": "oklch(70.4% .14 182.503)",
  "cyan-500": "oklch(71.5% .143 215.221)",
  "pink-600": "oklch(59.2% .249 .584)",
};

const FALLBACK = ["indigo-500", "blue-600"] as const;

// A device's gradient as a CSS background; unknown tokens fall back to the
// core's default pair rather than to no colour at all.
export function gradientBackground(tokens: string): string {
  const from = /(?:^|\s)from-([a-z]+-\d{2,3})(?:\s|$)/.exec(tokens ?? "")?.[1];
  const to = /(?:^|\s)to-([a-z]+-\d{2,3})(?:\s|$)/.exec(tokens ?? "")?.[1];
  const a = (from && COLORS[from]) || COLORS[FALLBACK[0]];
  const b = (to && COLORS[to]) || COLORS[FALLBACK[1]];
  return `linear-gradient(to bottom right, ${a}, ${b})`;
}
