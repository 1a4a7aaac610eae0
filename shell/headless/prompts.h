// The headless shell's questions: each one asked as a numbered "prompt"
// line, answered by an "answer" line naming its number, or withdrawn (a
// "withdrawn" line) when its asker has gone. Once standard input is closed,
// nobody can answer: every open and later question is refused.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "shell/headless/output_queue.h"

namespace ondira {

class Prompts {
public:
    explicit Prompts(OutputQueue& output) : output_(output) {}

    // Blocks until the question is answered, withdrawn or the input closes.
    QuestionAnswer ask(const AcceptQuestion& question);
    void withdraw(std::uint64_t question_id);
    // An input line holding "answer"; a malformed one or one naming no open
    // question gets an error line.
    void answer(const nlohmann::json& message);
    void close();

private:
    struct OpenQuestion {
        std::shared_ptr<std::promise<QuestionAnswer>> answer;
        std::uint64_t question_id = 0;
        bool pair_offered = false;
    };

    OutputQueue& output_;
    std::mutex mutex_;
    bool closed_ = false;
    std::uint64_t next_prompt_ = 1;
    std::map<std::uint64_t, OpenQuestion> pending_;
    // question id -> prompt number, while the question is open
    std::map<std::uint64_t, std::uint64_t> prompt_of_question_;
    // questions withdrawn before they were asked (bounded, oldest first out)
    std::set<std::uint64_t> withdrawn_early_;
};

}  // namespace ondira
