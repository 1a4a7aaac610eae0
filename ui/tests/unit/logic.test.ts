import { describe, expect, it } from "vitest";
import { pillText } from "../../src/lib/deviceText";
import { AppError, classifyError, displayMessage, errorForReason, messageFor } from "../../src/lib/errors";
import { ageOf, formatAge, formatRemaining, formatSize, formatSpeed, formatStatBytes, percentOf, remainingSeconds } from "../../src/lib/format";
import { deviceKindIcon, extensionOf, fileKindStyle, SIZE_LIMIT, validateFiles } from "../../src/lib/files";
import { gradientBackground } from "../../src/lib/colors";

describe("classifyError", () => {
  it.each([
    ["Connection refused", "RECEPTION_REFUSED"],
    ["Network is unreachable", "NETWORK_UNAVAILABLE"],
    ["ENOTFOUND peer.local", "DEVICE_NOT_FOUND"],
    ["Not  Found", "DEVICE_NOT_FOUND"],
    ["Appareil introuvable", "DEVICE_NOT_FOUND"],
    ["Fichier ou dossier introuvable", "DEVICE_NOT_FOUND"],
    ["Chemin de fichier manquant", "UNKNOWN"],
    ["internal lock poisoned", "UNKNOWN"],
    ["trame chiffrée de taille invalide", "UNKNOWN"],
    ["Hors ligne", "NETWORK_UNAVAILABLE"],
    ["Transfert annulé", "TRANSFER_INTERRUPTED"],
    ["file too large", "FILE_TOO_LARGE"],
    ["No space left on device", "INSUFFICIENT_DISK_SPACE"],
    ["Permission denied", "RECEPTION_REFUSED"],
    // The first rule wins when a text matches several.
    ["network device not found", "DEVICE_NOT_FOUND"],
  ])("%j is %s", (text, code) => {
    const error = classifyError(text);
    expect(error).toBeInstanceOf(AppError);
    expect(error.name).toBe("AppError");
    expect(error.code).toBe(code);
    expect(error.message).toBe(text);
  });

  it("reads error objects, and an empty or foreign error is UNKNOWN with its table message", () => {
    expect(classifyError(new Error("Connection refused")).code).toBe("RECEPTION_REFUSED");
    for (const error of ["", new Error(""), { message: "Network" }, null, 42]) {
      const e = classifyError(error);
      expect([e.code, e.message]).toEqual(["UNKNOWN", "Une erreur inattendue est survenue."]);
    }
  });

  it("passes an AppError through unchanged, and screens show only the table message", () => {
    const original = new AppError("FILE_TOO_LARGE", "film.mkv — Fichier trop volumineux.");
    expect(classifyError(original)).toBe(original);
    expect(displayMessage("Fichier ou dossier introuvable")).toBe(messageFor("DEVICE_NOT_FOUND"));
    expect(displayMessage("Network is unreachable")).toBe("Réseau indisponible. Vérifiez votre connexion au réseau local.");
  });
});

describe("errorForReason", () => {
  // The core's reason for a failed transfer, onto the page's codes and their
  // fixed messages; an unknown or absent reason is an interruption, as before.
  it.each([
    ["refused", "RECEPTION_REFUSED", "L'appareil destinataire a refusé la réception."],
    ["no_space", "INSUFFICIENT_DISK_SPACE", "Espace disque insuffisant sur l'appareil de destination."],
    ["folder_not_writable", "RECEPTION_REFUSED", "L'appareil destinataire a refusé la réception."],
    ["name_refused", "RECEPTION_REFUSED", "L'appareil destinataire a refusé la réception."],
    ["invalid_input", "RECEPTION_REFUSED", "L'appareil destinataire a refusé la réception."],
    ["unreachable", "DEVICE_NOT_FOUND", "Appareil introuvable. Vérifiez qu'il est allumé et sur le même réseau."],
    ["network_lost", "TRANSFER_INTERRUPTED", "Le transfert a été interrompu."],
    ["timed_out", "TRANSFER_INTERRUPTED", "Le transfert a été interrompu."],
    ["cancelled", "TRANSFER_INTERRUPTED", "Le transfert a été interrompu."],
    ["digest_mismatch", "TRANSFER_INTERRUPTED", "Le transfert a été interrompu."],
    ["not_found", "TRANSFER_INTERRUPTED", "Le transfert a été interrompu."],
    ["peer_key_changed", "UNKNOWN", "Une erreur inattendue est survenue."],
    ["failed", "TRANSFER_INTERRUPTED", "Le transfert a été interrompu."],
    ["what a later core says", "TRANSFER_INTERRUPTED", "Le transfert a été interrompu."],
    ["toString", "TRANSFER_INTERRUPTED", "Le transfert a été interrompu."],
    [undefined, "TRANSFER_INTERRUPTED", "Le transfert a été interrompu."],
  ])("%j is %s", (reason, code, message) => {
    const error = errorForReason(reason);
    expect([error.code, error.message]).toEqual([code, message]);
    expect(classifyError(error)).toBe(error);
  });
});

describe("formatters", () => {
  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [999, "999 B"],
    [1000, "1 KB"],
    [999999, "1000 KB"],
    [4200000, "4.2 MB"],
    [892e6, "892.0 MB"],
    [2500000000, "2.50 GB"],
  ])("formatSize(%d) = %s", (n, text) => expect(formatSize(n)).toBe(text));

  it.each([
    [0, "0 KB"],
    [999, "1 KB"],
    [31.4e6, "31.4 MB"],
    [1.2e9, "1.2 GB"],
  ])("formatStatBytes(%d) = %s", (n, text) => expect(formatStatBytes(n)).toBe(text));

  it.each([
    [42, "42s"],
    [41.2, "42s"],
    [125.2, "2m 6s"],
    [119.5, "2m 0s"],
    [59.5, "1m 0s"],
    [7200, "120m 0s"],
    [7201, "—"],
    [0, "—"],
    [-3, "—"],
    [Infinity, "—"],
    [NaN, "—"],
  ])("formatRemaining(%d) = %s", (r, text) => expect(formatRemaining(r)).toBe(text));

  it("derives the remaining time from size, progress and speed; no speed means no estimate", () => {
    expect(remainingSeconds(100e6, 50, 10)).toBe(5);
    expect(formatRemaining(remainingSeconds(100e6, 50, 0))).toBe("—");
    expect(formatSpeed(43.27)).toBe("43.3 MB/s");
    expect([percentOf(99.4), percentOf(99.5), percentOf(104)]).toEqual([99, 100, 100]);
  });

  it.each([
    [5_000, "quelques secondes"],
    [8 * 60_000, "8 min"],
    [72 * 60_000, "1h 12m"],
    [26 * 3600_000, "1 jour"],
    [3 * 86400_000, "3 jours"],
  ])("an entry %d ms old reads %s", (ms, text) => expect(formatAge(ms)).toBe(text));

  it("measures the age from the timestamp, and shows the stored text only without one", () => {
    const now = Date.parse("2026-01-10T12:00:00.000Z");
    expect(ageOf({ ago: "quelques secondes", timestamp: "2026-01-10T11:25:00.000Z" }, now)).toBe("35 min");
    expect(ageOf({ ago: "1h 12m" }, now)).toBe("1h 12m");
    expect(ageOf({ ago: "8 min", timestamp: "not a date" }, now)).toBe("8 min");
  });
});

describe("files and kinds", () => {
  it.each([
    ["archive.tar.gz", "gz"],
    ["Photo.JPG", "jpg"],
    [".profile", "bin"],
    ["notes.", "bin"],
    ["Makefile", "bin"],
  ])("extensionOf(%j) = %s", (name, ext) => expect(extensionOf(name)).toBe(ext));

  it.each([
    ["mkv", "video", "text-rose-400", "bg-rose-400/10"],
    ["psd", "image", "text-violet-400", "bg-violet-400/10"],
    ["7z", "archive", "text-amber-400", "bg-amber-400/10"],
    ["pdf", "document", "text-red-400", "bg-red-400/10"],
    ["xlsx", "document", "text-blue-400", "bg-blue-400/10"],
    ["PDF", "file", "text-slate-400", "bg-slate-400/10"],
    ["txt", "file", "text-slate-400", "bg-slate-400/10"],
  ])("fileKindStyle(%s)", (ext, kind, fg, bg) => expect(fileKindStyle(ext)).toEqual({ kind, fg, bg }));

  it("device kinds and gradients", () => {
    expect(["laptop", "server", "desktop", "tablet", ""].map(deviceKindIcon)).toEqual(["laptop", "server", "desktop", "desktop", "desktop"]);
    expect(gradientBackground("from-teal-500 to-emerald-600")).toBe("linear-gradient(to bottom right, oklch(70.4% .14 182.503), oklch(59.6% .145 163.225))");
    // Tokens the page does not know fall back to the core's default pair.
    expect(gradientBackground("from-url(x) to-nothing")).toBe(gradientBackground("from-indigo-500 to-blue-600"));
  });

  it("keeps files up to exactly 100 GiB and rejects one byte more, in order, with the reason", () => {
    const f = (name: string, size: number) => ({ name, ext: extensionOf(name), size });
    const { valid, rejected } = validateFiles([f("a.iso", SIZE_LIMIT), f("film.mkv", SIZE_LIMIT + 1), f("b.txt", 3)]);
    expect(SIZE_LIMIT).toBe(107374182400);
    expect(valid.map((v) => v.name)).toEqual(["a.iso", "b.txt"]);
    expect(rejected).toHaveLength(1);
    expect(rejected[0].error.code).toBe("FILE_TOO_LARGE");
    expect(rejected[0].error.message).toBe("film.mkv — Fichier trop volumineux.");
  });
});

describe("the header pill", () => {
  it("hides a ping that has not been measured", () => {
    expect(pillText({ conn: "LAN", ping: 0 })).toBe("LAN");
    expect(pillText({ conn: "Internet", ping: 21 })).toBe("Internet · 21ms");
  });
});
