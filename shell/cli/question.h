// The question `receive` puts on the terminal for each incoming batch: one
// at a time, answered by a line; no by default, and no when the sender has
// gone meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "platform/socket.h"

namespace ondira {

// "10.0.0.2 souhaite envoyer « a.txt » (12 Ko). Accepter ? [o/N] ", the
// sender named by what its key proved when the question says, and the third
// answer when the question offers pairing; or the code of a pairing to
// compare.
std::string question_text(const AcceptQuestion& question);

// "o", "oui", "y", "yes" in any case, spaces around allowed.
bool is_yes(std::string_view answer);

// A typed answer: yes accepts; "a" or "associer" (any case) accepts and
// pairs where pairing is offered; anything else refuses.
QuestionAnswer parse_answer(std::string_view answer, bool pair_offered);

class TerminalQuestion {
public:
    // Asks on `out_fd` and reads the answer from `in_fd`.
    TerminalQuestion(int in_fd, int out_fd);

    // Blocks until answered, with the third answer when the question offers
    // pairing; questions from other threads wait their turn. On a terminal,
    // what was typed before the question is thrown away first.
    QuestionAnswer ask(const AcceptQuestion& question);
    // The question (asked, waiting or still to come) is answered no at once.
    void withdraw(std::uint64_t question_id);
    // Whether a question waits on the terminal for its answer now.
    bool asking() const { return asking_; }

private:
    QuestionAnswer read_answer(std::uint64_t question_id, bool pair_offered);

    int in_fd_;
    int out_fd_;
    Waker wake_;
    std::mutex turn_;  // one question on the terminal at a time
    std::mutex mutex_;
    std::set<std::uint64_t> withdrawn_;  // bounded: oldest first out
    std::atomic<bool> asking_{false};
};

}  // namespace ondira
