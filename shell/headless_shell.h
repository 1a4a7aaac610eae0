// The headless shell: the core without a window, driven by JSON lines.
//   in:  {"id": ANY, "cmd": "NAME", "args": {...}}   out: {"id": SAME, "ok": RESULT}
//                                                    or  {"id": SAME, "error": "TEXT"}
//   out: {"event": NAME, "payload": ...}
//   out: {"prompt": N, "title", "message", "peer", "name", "size", "count"}
//   in:  {"answer": N, "accept": true|false}
// Anything else gets {"error": "TEXT"} and changes nothing. Output lines are
// written whole under one lock, whatever thread writes them.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "app/command_bridge.h"

namespace ondira {

class HeadlessShell final : public ShellPort {
public:
    explicit HeadlessShell(int out_fd);

    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override;
    bool ask_question(const AcceptQuestion& question) override;

    // One input line (without its line break).
    void handle_line(std::string_view line, const CommandTable& table, const AppHandle& handle);
    // Standard input is gone: every open and future question is refused.
    void input_closed();

    void write_line(const nlohmann::ordered_json& message);

private:
    void answer_prompt(const nlohmann::json& message);

    int out_fd_;
    std::mutex out_mutex_;
    std::mutex prompts_mutex_;
    bool input_closed_ = false;
    std::uint64_t next_prompt_ = 1;
    std::map<std::uint64_t, std::shared_ptr<std::promise<bool>>> pending_;
};

// Reads standard input line by line until it closes; then returns (the
// process keeps running until a termination signal).
void run_headless_input(HeadlessShell& shell, const CommandTable& table, const AppHandle& handle);

}  // namespace ondira
