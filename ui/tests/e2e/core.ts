import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";

type Line = { id?: number; ok?: unknown; error?: string; event?: string; payload?: unknown; prompt?: number };

// One `ondira --headless` process driven by JSON lines, as the window shell
// would drive the core: commands answer by id, events arrive on their own.
export class HeadlessCore {
  private next = 1;
  private readonly waiting = new Map<number, (line: Line) => void>();
  readonly events: { event: string; payload: unknown }[] = [];
  readonly stderr: string[] = [];
  onEvent: (event: string, payload: unknown) => void = () => {};
  private readonly child: ChildProcess;

  constructor(command: string[], env: Record<string, string>) {
    // A clean environment, save the path and any sanitizer options.
    const inherited = Object.fromEntries(Object.entries(process.env).filter(([k]) => k === "PATH" || /^[A-Z]+SAN_OPTIONS$/.test(k))) as Record<string, string>;
    this.child = spawn(command[0], command.slice(1), { env: { ...inherited, ...env }, stdio: ["pipe", "pipe", "pipe"] });
    createInterface({ input: this.child.stdout! }).on("line", (text) => this.take(text));
    createInterface({ input: this.child.stderr! }).on("line", (text) => this.stderr.push(text));
  }

  private take(text: string): void {
    let line: Line;
    try {
      line = JSON.parse(text) as Line;
    } catch {
      return;
    }
    if (typeof line.event === "string") {
      this.events.push({ event: line.event, payload: line.payload });
      this.onEvent(line.event, line.payload);
    } else if (typeof line.id === "number") {
      this.waiting.get(line.id)?.(line);
      this.waiting.delete(line.id);
    }
  }

  // Resolves with {ok} or {error}, as the page's invoke needs them.
  request(cmd: string, args: Record<string, unknown> = {}): Promise<{ ok?: unknown; error?: string }> {
    const id = this.next++;
    return new Promise((resolve) => {
      this.waiting.set(id, (line) => resolve("error" in line ? { error: String(line.error) } : { ok: line.ok ?? null }));
      if (this.outgoing.length === 0) queueMicrotask(() => this.writeOut());
      this.outgoing.push(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  // Requests made together go down the pipe in one write, as one wake-up of
  // the core's reader.
  private outgoing: string[] = [];
  private writeOut(): void {
    const lines = this.outgoing.join("");
    this.outgoing = [];
    this.child.stdin!.write(lines);
  }

  async call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const answer = await this.request(cmd, args);
    if (answer.error !== undefined) throw new Error(answer.error);
    return answer.ok as T;
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((resolve) => this.child.once("close", resolve));
    this.child.kill("SIGTERM");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 3000);
    await exited;
    clearTimeout(timer);
  }
}

// Two private network namespaces joined by a veth pair, each with a default
// route so the core announces that address. Removed by remove().
export class PrivateLink {
  readonly names: [string, string];
  readonly addresses: [string, string];

  constructor(tag: string) {
    const n = process.pid % 100000;
    this.names = [`odui${tag}${n}a`, `odui${tag}${n}b`];
    const net = 250;
    const sub = process.pid % 250;
    this.addresses = [`10.${net}.${sub}.1`, `10.${net}.${sub}.2`];
  }

  static available(): boolean {
    try {
      return process.getuid?.() === 0 && execFileSync("ip", ["-V"]).length > 0;
    } catch {
      return false;
    }
  }

  create(): void {
    const [a, b] = this.names;
    const veth = [`v${a.slice(-10)}`, `v${b.slice(-10)}`];
    const ip = (...args: string[]) => execFileSync("ip", args, { stdio: "pipe" });
    ip("netns", "add", a);
    ip("netns", "add", b);
    ip("link", "add", veth[0], "netns", a, "type", "veth", "peer", "name", veth[1], "netns", b);
    this.names.forEach((ns, i) => {
      ip("-n", ns, "link", "set", "lo", "up");
      ip("-n", ns, "addr", "add", `${this.addresses[i]}/24`, "dev", veth[i]);
      ip("-n", ns, "link", "set", veth[i], "up");
      ip("-n", ns, "route", "add", "default", "dev", veth[i]);
    });
  }

  exec(index: 0 | 1): string[] {
    return ["ip", "netns", "exec", this.names[index]];
  }

  remove(): void {
    for (const ns of this.names) {
      try {
        execFileSync("ip", ["netns", "del", ns], { stdio: "pipe" });
      } catch {
        // Already gone.
      }
    }
  }
}
