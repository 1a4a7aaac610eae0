// A ShellPort that records every event, for checking what the discovery
// threads push to the page.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"

namespace ondira::test {

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

class RecordingShell : public ShellPort {
public:
    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({std::string(name), payload});
    }
    QuestionAnswer ask(const AcceptQuestion&) override { return QuestionAnswer::Refused; }

    std::vector<RecordedEvent> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

// A fresh AppState wired to a recording shell.
struct RecordingApp {
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    AppHandle handle{shell, AppState{}};
};

}  // namespace ondira::test
