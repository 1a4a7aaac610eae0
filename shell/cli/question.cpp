/*
 * Words the questions and reads their answers from a terminal. ask holds turn_ from start to end,
 * so questions from several threads come one after another, while mutex_ guards only the set of
 * withdrawn ids and is held briefly. withdraw can therefore run during a question: it records the
 * id, then wakes the reader, which looks the id up and refuses. End of input, a failed wait and an
 * unknown word also refuse.
 */
#include "shell/cli/question.h"

#include "platform/console.h"
#include "platform/fd_write.h"
#include "transfer/questions/prompt.h"

namespace ondira {

namespace {

// Withdrawals of questions not yet asked are remembered this many at a time.
constexpr std::size_t WITHDRAWN_KEPT = 256;
// An answer is a word; a longer line is read on but not kept.
constexpr std::size_t ANSWER_MAX = 64;

// The trailing '\r' goes too, so a line ended by CR LF still matches.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string question_text(const AcceptQuestion& q) {
    if (q.kind == "pair") {
        return "Association avec « " + q.name + " » (" + q.peer + ") : code " + q.code +
               ". Le même code s'affiche-t-il sur l'autre écran ? [o/N] ";
    }
    // Any other trust value leaves the bare address.
    std::string who = q.peer;
    if (q.trust == "trusted") who = "Appareil de confiance « " + q.trusted_name + " » (" + q.peer + ")";
    if (q.trust == "unverified") who = q.peer + " (non vérifié)";
    if (q.trust == "warning")
        who = "ATTENTION : " + q.peer + " se présente comme « " + q.trusted_name +
              " », un appareil de confiance, sans le prouver. " + q.peer;
    std::string what;
    // A count of 0 is worded like a single file.
    if (q.count < 2) what = "« " + q.name + " » (" + format_size_short(q.size) + ")";
    // The batch's bytes, as its sender announced them: the first file's
    // size would understate them.
    else if (q.total)
        what = std::to_string(q.count) + " fichiers, " + format_size_short(*q.total) + " (dont « " + q.name + " »)";
    else what = std::to_string(q.count) + " fichiers, taille totale non annoncée (dont « " + q.name + " »)";
    // The closing prompt stays the same with the offer: scripts wait for it.
    const std::string offer = q.pair_device_id.empty() ? "" : " (a : accepter et associer cet appareil)";
    return who + " souhaite envoyer " + what + "." + offer + " Accepter ? [o/N] ";
}

namespace {

// Lowers ASCII letters only, which is enough for the words compared here.
std::string lowered(std::string_view answer) {
    std::string word(trimmed(answer));
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return word;
}

}  // namespace

bool is_yes(std::string_view answer) {
    const std::string word = lowered(answer);
    return word == "o" || word == "oui" || word == "y" || word == "yes";
}

QuestionAnswer parse_answer(std::string_view answer, bool pair_offered) {
    // Tested first, so "o" accepts without pairing even when pairing is offered.
    if (is_yes(answer)) return QuestionAnswer::Accepted;
    const std::string word = lowered(answer);
    if (pair_offered && (word == "a" || word == "associer")) return QuestionAnswer::AcceptedAndPair;
    return QuestionAnswer::Refused;
}

TerminalQuestion::TerminalQuestion(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

QuestionAnswer TerminalQuestion::ask(const AcceptQuestion& question) {
    std::lock_guard turn(turn_);
    {
        std::lock_guard lock(mutex_);
        // The batch may have been withdrawn while this call waited for its turn; then nothing is
        // printed. Erasing uses the record up. Id 0 marks a question that cannot be withdrawn.
        if (question.id != 0 && withdrawn_.erase(question.id) != 0) return QuestionAnswer::Refused;
    }
    // A line typed before the question (or meant for the last one) must not
    // answer this one.
    discard_pending_input(in_fd_);
    write_fully(out_fd_, question_text(question));
    // Read from other threads through asking(): run_receive's interrupt note uses it to move off
    // the question's line.
    asking_ = true;
    const QuestionAnswer given = read_answer(question.id, !question.pair_device_id.empty());
    asking_ = false;
    return given;
}

QuestionAnswer TerminalQuestion::read_answer(std::uint64_t question_id, bool pair_offered) {
    // Lives across the loop, so a line that arrives in several reads, or is interrupted by a wake,
    // is still put together whole.
    std::string answer;
    for (;;) {
        const InputWait waited = wait_input(in_fd_, &wake_);
        if (waited == InputWait::failed) return QuestionAnswer::Refused;
        if (waited == InputWait::woken) {
            // Drained before the set is read: a withdrawal recorded after the lookup then brings a
            // wake of its own and is not lost.
            wake_.drain();
            std::lock_guard lock(mutex_);
            if (question_id != 0 && withdrawn_.erase(question_id) != 0) {
                write_fully(out_fd_, "\nL'expéditeur est parti : lot refusé.\n");
                return QuestionAnswer::Refused;
            }
            // The wake was for another question, so this one goes on waiting.
            continue;
        }
        char buf[256];
        const long n = read_input(in_fd_, buf, sizeof buf);
        if (n <= 0) {
            write_fully(out_fd_, "\n");
            return QuestionAnswer::Refused;  // no more input: the default answer
        }
        for (long i = 0; i < n; ++i) {
            // Whatever follows the line break in this buffer is dropped and never answers a later
            // question.
            if (buf[i] == '\n') return parse_answer(answer, pair_offered);
            if (answer.size() < ANSWER_MAX) answer.push_back(buf[i]);
        }
    }
}

void TerminalQuestion::withdraw(std::uint64_t question_id) {
    if (question_id == 0) return;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the wake, so the reader finds the id once woken. An id not being asked
        // now stays in the set until ask meets it.
        withdrawn_.insert(question_id);
        // begin() is the smallest id, which is the oldest as long as ids grow.
        if (withdrawn_.size() > WITHDRAWN_KEPT) withdrawn_.erase(withdrawn_.begin());
    }
    wake_.wake();
}

}  // namespace ondira
