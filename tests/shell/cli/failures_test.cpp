/*
 * Checks the French sentences told to the user when a transfer fails, on the sending and on the
 * receiving side. For a send, an Error built from a code or from an errno value goes through
 * send_failure with a device and a file name, and both the exit status and the whole message are
 * compared. For a reception only a reason string is known, and reception_failure_line turns it
 * into a line with no status.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/socket.h"
#include "shell/cli/failures.h"
#include "shell/cli/status.h"

namespace ondira {
namespace {

// Each reason a send can fail with, as `ondira send` says it and ends.
TEST(CliFailures, EachReasonHasItsSentenceAndStatus) {
    // The detail travels apart from the message and ends up in the parentheses of the sentence.
    // The same code without a detail, two cases further, gives the sentence with no parentheses.
    Error full = fail(ErrorCode::no_space, "pas assez de place chez le destinataire");
    full.detail = "il faut 5,0 Mo, 3,5 Mo libres";
    struct Case {
        Error error;
        int status;
        const char* message;
    };
    // The sentence follows from the code: the "x" messages appear nowhere in the output.
    // peer_key_changed falls to the general sentence, which does quote the error's own message. Of
    // these cases only a refusal ends with CLI_REFUSED.
    const Case cases[] = {
        {fail(ErrorCode::refused, "offset de reprise manquant"), CLI_REFUSED, "ondira: Bureau a refusé l'envoi"},
        {full, CLI_FAILED, "ondira: pas assez de place sur Bureau (il faut 5,0 Mo, 3,5 Mo libres)"},
        {fail(ErrorCode::no_space, "pas assez de place chez le destinataire"), CLI_FAILED,
         "ondira: pas assez de place sur Bureau"},
        {fail(ErrorCode::folder_not_writable, "x"), CLI_FAILED,
         "ondira: Bureau ne peut pas écrire dans son dossier de réception"},
        {fail(ErrorCode::name_refused, "x"), CLI_FAILED, "ondira: Bureau refuse le nom « a/b.jpg »"},
        {fail(ErrorCode::cancelled, "x"), CLI_FAILED, "ondira: Bureau a annulé la réception de « a/b.jpg »"},
        {fail(ErrorCode::digest_mismatch, "x"), CLI_FAILED,
         "ondira: « a/b.jpg » est arrivé altéré sur Bureau (empreinte différente) : rien n'a été gardé, renvoyez-le"},
        {os_failure(ECONNRESET), CLI_FAILED,
         "ondira: connexion perdue avec Bureau pendant « a/b.jpg » (Connection reset by peer) ; un nouvel envoi reprendra"},
        {os_failure(ECONNREFUSED), CLI_FAILED, "ondira: Bureau injoignable (Connection refused)"},
        {os_failure(EHOSTUNREACH), CLI_FAILED, "ondira: Bureau injoignable (No route to host)"},
        {os_failure(ETIMEDOUT), CLI_FAILED, "ondira: Bureau ne répond plus (Connection timed out)"},
        {os_failure(ENOENT), CLI_FAILED, "ondira: « a/b.jpg » introuvable (No such file or directory)"},
        {fail(ErrorCode::peer_key_changed, "l'appareil n'a pas prouvé sa clé"), CLI_FAILED,
         "ondira: échec de l'envoi de « a/b.jpg » : l'appareil n'a pas prouvé sa clé"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const CliFailure got = send_failure(c.error, "Bureau", "a/b.jpg");
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.message, c.message);
    }
}

// The receiving side's line, from the reason in the event.
TEST(CliFailures, AReceptionSaysWhyItStopped) {
    // An empty reason gives the same line as "network_lost", so an event without one still gets a
    // sentence. The folder "/in" is named only where the folder or its disk is the cause.
    const std::pair<const char*, const char*> cases[] = {
        {"no_space", "interrompu : a.jpg (pas assez de place dans /in)"},
        {"folder_not_writable", "interrompu : a.jpg (impossible d'écrire dans /in)"},
        {"name_refused", "refusé : a.jpg (ce nom ne peut pas être écrit dans /in)"},
        {"digest_mismatch", "rejeté : a.jpg (arrivé altéré, rien n'a été gardé)"},
        {"cancelled", "annulé : a.jpg"},
        {"network_lost", "interrompu : a.jpg (le fichier partiel est gardé s'il peut reprendre)"},
        {"", "interrompu : a.jpg (le fichier partiel est gardé s'il peut reprendre)"},
    };
    for (const auto& [reason, line] : cases) EXPECT_EQ(reception_failure_line(reason, "a.jpg", "/in"), line) << reason;
}

}  // namespace
}  // namespace ondira
