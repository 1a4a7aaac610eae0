/*
 * Turns each question into a promise filed under a prompt number, on whose future ask() blocks
 * until another thread calls answer(), withdraw() or close(). Whichever of these takes the entry
 * out of pending_ under mutex_ also sets its promise, after unlocking, so each promise is set
 * once. A question with a nonzero id is also found through prompt_of_question_.
 */
#include "shell/headless/prompts.h"

#include <string>

namespace ondira {

namespace {

// Withdrawals that overtook their question are remembered this many at a time.
constexpr std::size_t WITHDRAWN_EARLY_KEPT = 256;

}  // namespace

QuestionAnswer Prompts::ask(const AcceptQuestion& q) {
    // Shared, because the thread that resolves the question takes its own reference before the map
    // entry is erased.
    auto answer = std::make_shared<std::promise<QuestionAnswer>>();
    std::future<QuestionAnswer> result = answer->get_future();
    std::uint64_t number;
    const bool offered = !q.pair_device_id.empty();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return QuestionAnswer::Refused;
        // erase() returns 1 if the withdrawal came first; the record is used up and no prompt line
        // is written. Id 0 marks a question that cannot be withdrawn.
        if (q.id != 0 && withdrawn_early_.erase(q.id) != 0) return QuestionAnswer::Refused;
        number = next_prompt_++;
        pending_[number] = OpenQuestion{answer, q.id, offered};
        if (q.id != 0) prompt_of_question_[q.id] = number;
        // Queued under the lock, so a withdrawal can never be written
        // before its prompt.
        nlohmann::ordered_json j;
        j["prompt"] = number;
        j["title"] = q.title;
        j["message"] = q.message;
        j["peer"] = q.peer;
        j["name"] = q.name;
        j["size"] = q.size;
        j["count"] = q.count;
        if (q.total) j["total"] = *q.total;
        j["kind"] = q.kind;
        if (q.kind == "pair") j["code"] = q.code;
        if (!q.trust.empty()) j["trust"] = q.trust;
        if (!q.trusted_name.empty()) j["trusted_name"] = q.trusted_name;
        if (offered) j["pair_offer"] = true;
        output_.write_line(j);
    }
    // Waits with the mutex released; answer() needs it to find the promise.
    return result.get();
}

void Prompts::withdraw(std::uint64_t question_id) {
    if (question_id == 0) return;
    std::shared_ptr<std::promise<QuestionAnswer>> promise;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto asked = prompt_of_question_.find(question_id);
        if (asked == prompt_of_question_.end()) {
            // Not asked yet (or answered already: then this is never looked at).
            withdrawn_early_.insert(question_id);
            // The set is sorted by id, so the 257th entry pushes out the smallest id.
            if (withdrawn_early_.size() > WITHDRAWN_EARLY_KEPT) withdrawn_early_.erase(withdrawn_early_.begin());
            return;
        }
        const std::uint64_t number = asked->second;
        prompt_of_question_.erase(asked);
        auto open = pending_.find(number);
        // Both maps change together under the mutex, so a number found above still has its entry
        // in pending_.
        promise = open->second.answer;
        pending_.erase(open);
        nlohmann::ordered_json j;
        j["withdrawn"] = number;
        output_.write_line(j);
    }
    promise->set_value(QuestionAnswer::Refused);
}

void Prompts::close() {
    std::map<std::uint64_t, OpenQuestion> open;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        // Taking the whole map leaves nothing for a late answer() to find, so no promise is set
        // twice.
        open.swap(pending_);
        prompt_of_question_.clear();
    }
    for (auto& [number, question] : open) question.answer->set_value(QuestionAnswer::Refused);
}

void Prompts::answer(const nlohmann::json& message) {
    // at() throws if the key is missing, so callers check for "answer" first.
    const nlohmann::json& number = message.at("answer");
    auto accept = message.find("accept");
    auto pair = message.find("pair");
    // Only a non-negative integer passes: 3 does, -1 and 3.0 do not.
    if (!number.is_number_unsigned() || accept == message.end() || !accept->is_boolean() ||
        (pair != message.end() && !pair->is_boolean())) {
        output_.write_line(
            error_line("an answer needs \"answer\": N and \"accept\": true or false "
                       "(and \"pair\", if given, true or false)"));
        return;
    }
    std::shared_ptr<std::promise<QuestionAnswer>> promise;
    bool pair_offered = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(number.get<std::uint64_t>());
        if (it != pending_.end()) {
            promise = it->second.answer;
            pair_offered = it->second.pair_offered;
            if (it->second.question_id != 0) prompt_of_question_.erase(it->second.question_id);
            pending_.erase(it);
        }
    }
    if (!promise) {
        output_.write_line(error_line("no open question " + number.dump()));
        return;
    }
    // A pairing nobody offered is not started: the answer is a plain accept.
    const bool pairs = pair_offered && pair != message.end() && pair->get<bool>();
    // Refusal is tested first: "accept": false with "pair": true is still Refused.
    promise->set_value(!accept->get<bool>() ? QuestionAnswer::Refused
                       : pairs              ? QuestionAnswer::AcceptedAndPair
                                            : QuestionAnswer::Accepted);
}

}  // namespace ondira
