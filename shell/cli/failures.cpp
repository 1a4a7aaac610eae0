/*
 * Maps error codes to French lines for the two directions of a transfer. A failed send yields a
 * CliFailure, the line together with its exit status; a failed reception yields the line alone,
 * without the "ondira: " prefix. Codes without a case of their own fall to each switch's default,
 * so a new code still gets a message, if a general one.
 */
#include "shell/cli/failures.h"

#include "platform/socket.h"
#include "shell/cli/status.h"

namespace ondira {

// The leading space belongs to the result, so callers can append it directly and an error number
// of 0 leaves no gap.
std::string system_words(const Error& error) {
    return error.os_error != 0 ? " (" + os_error_words(error.os_error) + ")" : std::string();
}

namespace {

std::string quoted(const std::string& name) { return "« " + name + " »"; }

}  // namespace

CliFailure send_failure(const Error& error, const std::string& peer, const std::string& file) {
    // Every case but a refusal goes through this, which gives them the same status and prefix.
    auto failed = [](std::string text) { return CliFailure{CLI_FAILED, "ondira: " + std::move(text)}; };
    switch (error.code) {
        // A refusal by the other side has its own exit status, so a script can tell it from a
        // failure.
        case ErrorCode::refused: return CliFailure{CLI_REFUSED, "ondira: " + peer + " a refusé l'envoi"};
        case ErrorCode::no_space:
            // The parentheses appear only when there is a detail to put in them.
            return failed("pas assez de place sur " + peer +
                          (error.detail.empty() ? std::string() : " (" + error.detail + ")"));
        case ErrorCode::folder_not_writable: return failed(peer + " ne peut pas écrire dans son dossier de réception");
        case ErrorCode::name_refused: return failed(peer + " refuse le nom " + quoted(file));
        case ErrorCode::cancelled: return failed(peer + " a annulé la réception de " + quoted(file));
        case ErrorCode::digest_mismatch:
            return failed(quoted(file) + " est arrivé altéré sur " + peer +
                          " (empreinte différente) : rien n'a été gardé, renvoyez-le");
        case ErrorCode::network_lost:
            return failed("connexion perdue avec " + peer + " pendant " + quoted(file) + system_words(error) +
                          " ; un nouvel envoi reprendra");
        case ErrorCode::unreachable: return failed(peer + " injoignable" + system_words(error));
        case ErrorCode::timed_out: return failed(peer + " ne répond plus" + system_words(error));
        case ErrorCode::not_found: return failed(quoted(file) + " introuvable" + system_words(error));
        // With no sentence of its own for the code, the line carries the error's text as it came.
        default: return failed("échec de l'envoi de " + quoted(file) + " : " + error.text);
    }
}

std::string reception_failure_line(const std::string& reason, const std::string& name, const std::string& folder) {
    // The reason arrives as text and is turned back into a code, so that both functions choose
    // their words by the same ErrorCode values.
    switch (reason_code(reason)) {
        case ErrorCode::no_space: return "interrompu : " + name + " (pas assez de place dans " + folder + ")";
        case ErrorCode::folder_not_writable:
            return "interrompu : " + name + " (impossible d'écrire dans " + folder + ")";
        case ErrorCode::name_refused:
            return "refusé : " + name + " (ce nom ne peut pas être écrit dans " + folder + ")";
        case ErrorCode::digest_mismatch: return "rejeté : " + name + " (arrivé altéré, rien n'a été gardé)";
        case ErrorCode::cancelled: return "annulé : " + name;
        default: return "interrompu : " + name + " (le fichier partiel est gardé s'il peut reprendre)";
    }
}

}  // namespace ondira
