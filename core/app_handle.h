// The application handle: what background threads and command bodies use to
// reach the shell (events to the page, questions to the user) and the shared
// state. Copies are cheap and may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.h"

namespace ondira {

// A yes/no question to the local user about an incoming transfer, or about
// the code of a pairing. The shell shows `title` and `message` (a message box
// in the window, a JSON line in the headless shell, which also passes the
// structured fields on).
struct AcceptQuestion {
    std::string title;
    std::string message;
    std::string peer;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t count = 1;
    // The batch's bytes, when its sender announced them.
    std::optional<std::uint64_t> total;
    // Unique within the process and never 0 for a question the engine asks;
    // names the question in withdraw_question.
    std::uint64_t id = 0;
    // "transfer" (the files above) or "pair" (`code` to compare).
    std::string kind = "transfer";
    std::string code;
    // What the handshake proved about the sender of a transfer: "trusted" (a
    // paired device's key; `trusted_name` is its stored name), "warning" (it
    // presents a paired device's id without that device's key;
    // `trusted_name` is the name it tries to pass for) or "unverified".
    // Empty when nobody classified the sender.
    std::string trust;
    std::string trusted_name;
    // Set on a transfer question when the user may also pair with the
    // sender: the id of the discovered device to pair with. Empty: only
    // accept or refuse.
    std::string pair_device_id;
};

// The answers to a question that may offer pairing.
enum class QuestionAnswer { Refused, Accepted, AcceptedAndPair };

// The system's open dialogs, as the picker commands use them.
enum class PathDialog { OpenFiles, SelectFolder };

// What the user chose, in the dialog's order: one entry per item, nothing for
// an item that has no local path (a remote location); empty when cancelled.
using ChosenPaths = std::vector<std::optional<std::string>>;

// `question` offering yes and no alone: for an asker with no use for the
// third answer.
inline AcceptQuestion without_pairing(AcceptQuestion question) {
    question.pair_device_id.clear();
    return question;
}

// Implemented by each shell (headless, WebKitGTK) and by test fakes.
class ShellPort {
public:
    virtual ~ShellPort() = default;
    // Broadcast an event to the page; callable from any thread; failures ignored.
    virtual void emit_event(std::string_view name, const nlohmann::ordered_json& payload) = 0;
    // Block the calling thread until the user answers. The third answer
    // (accept and pair) only where `pair_device_id` offers it; a shell that
    // cannot offer it answers yes or no.
    virtual QuestionAnswer ask(const AcceptQuestion& question) = 0;
    // Yes or no, the pairing offer left out; true = accepted.
    bool ask_question(const AcceptQuestion& question) {
        return ask(without_pairing(question)) != QuestionAnswer::Refused;
    }
    // Block the calling (worker) thread until the dialog closes. A shell
    // without dialogs answers as if the user had cancelled.
    virtual ChosenPaths choose_paths(PathDialog) { return {}; }
    // The asker no longer needs the answer (the sender has gone): close the
    // question and make its ask return Refused at once. Callable from
    // any thread, also before ask has shown the question (it is
    // then never shown) and after it was answered (nothing happens). A shell
    // that cannot withdraw leaves the question open until the user answers.
    virtual void withdraw_question(std::uint64_t /*question_id*/) {}
};

struct AppHandle {
    std::shared_ptr<ShellPort> shell;
    AppState state;

    void emit(std::string_view name, const nlohmann::ordered_json& payload) const {
        if (shell) shell->emit_event(name, payload);
    }
    QuestionAnswer ask(const AcceptQuestion& q) const {
        if (!shell) return QuestionAnswer::Refused;
        const QuestionAnswer given = shell->ask(q);
        // A pairing nobody offered is a plain accept.
        return given == QuestionAnswer::AcceptedAndPair && q.pair_device_id.empty() ? QuestionAnswer::Accepted : given;
    }
    ChosenPaths choose(PathDialog dialog) const { return shell ? shell->choose_paths(dialog) : ChosenPaths{}; }
    void withdraw(std::uint64_t question_id) const {
        if (shell) shell->withdraw_question(question_id);
    }
};

}  // namespace ondira
