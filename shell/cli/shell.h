// The shell port of the subcommands: events and questions go to the running
// command's handlers instead of a page or a controller.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"

namespace ondira {

class CliShell final : public ShellPort {
public:
    using EventHandler = std::function<void(std::string_view, const nlohmann::ordered_json&)>;
    // Answers Accepted or Refused, or AcceptedAndPair to a question that
    // offers pairing.
    using Asker = std::function<QuestionAnswer(const AcceptQuestion&)>;
    using Withdrawer = std::function<void(std::uint64_t)>;

    // Without an asker every question is refused.
    explicit CliShell(EventHandler events, Asker asker = {}, Withdrawer withdrawer = {})
        : events_(std::move(events)), asker_(std::move(asker)), withdrawer_(std::move(withdrawer)) {}

    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override {
        if (events_) events_(name, payload);
    }
    QuestionAnswer ask(const AcceptQuestion& question) override {
        return asker_ ? asker_(question) : QuestionAnswer::Refused;
    }
    void withdraw_question(std::uint64_t question_id) override {
        if (withdrawer_) withdrawer_(question_id);
    }

private:
    EventHandler events_;
    Asker asker_;
    Withdrawer withdrawer_;
};

}  // namespace ondira
