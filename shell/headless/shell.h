// The headless shell: the core without a window, driven by JSON lines.
//   in:  {"id": ANY, "cmd": "NAME", "args": {...}}   out: {"id": SAME, "ok": RESULT}
//                                                    or  {"id": SAME, "error": "TEXT"}
//   out: {"event": NAME, "payload": ...}
//   out: {"prompt": N, "title", "message", "peer", "name", "size", "count", "kind",
//         ["code"], ["trust"], ["trusted_name"], ["pair_offer"]}
//         kind "transfer" (trust: "trusted", "unverified" or "warning") or
//         "pair" (code: the six digits both screens must show; accept = they match)
//         pair_offer: true when the user may also pair with the sender
//   in:  {"answer": N, "accept": true|false, ["pair": true|false]}
//         "pair": true with "accept": true accepts and pairs with the sender
//         (a pairing question follows); ignored where it was not offered
//   out: {"withdrawn": N}   the sender of question N has gone; do not answer it
// Anything else gets {"error": "TEXT"} and changes nothing.
//
// Output lines are queued and written whole by one writer thread, so no
// transfer ever waits for a slow controller: while one is behind, the
// "transferring" events of each transfer (and the device lists) are
// coalesced to the newest, and every other line is kept. Device lists are
// passed on at most a few times a second, the newest always last.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "app/command_bridge.h"
#include "shell/common/newest_throttle.h"
#include "shell/headless/running_transfers.h"

namespace ondira {

// Lines that cannot be coalesced are kept up to this many bytes in the
// queue; only a controller that stops reading for good gets there, and it is
// told how many lines it lost once it reads again.
inline constexpr std::size_t HEADLESS_QUEUE_BYTES = 16u << 20;

// Input lines longer than this, or nesting arrays and objects deeper than
// this, are answered with an error line and otherwise ignored.
inline constexpr std::size_t HEADLESS_LINE_BYTES = 1u << 20;
inline constexpr std::size_t HEADLESS_JSON_DEPTH = 64;

class HeadlessShell final : public ShellPort {
public:
    explicit HeadlessShell(int out_fd);
    // Writes what is still queued, then stops the writer.
    ~HeadlessShell() override;
    HeadlessShell(const HeadlessShell&) = delete;
    HeadlessShell& operator=(const HeadlessShell&) = delete;

    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override;
    bool ask_question(const AcceptQuestion& question) override;
    QuestionAnswer ask_with_pairing(const AcceptQuestion& question) override;
    void withdraw_question(std::uint64_t question_id) override;

    // One input line (without its line break).
    void handle_line(std::string_view line, const CommandTable& table, const AppHandle& handle);
    // Standard input is gone: every open and future question is refused.
    void input_closed();

    // Queues one line; never waits for the controller.
    void write_line(const nlohmann::ordered_json& message);
    // Blocks until the sends and receptions under way have ended.
    void wait_for_transfers() { running_.wait_until_none(); }
    // Blocks until every queued line has been written.
    void drain();

private:
    struct OpenQuestion {
        std::shared_ptr<std::promise<QuestionAnswer>> answer;
        std::uint64_t question_id = 0;
        bool pair_offered = false;
    };
    struct QueuedLine {
        std::string text;
        std::string coalesce_key;  // empty: never replaced
    };

    void answer_prompt(const nlohmann::json& message);
    void enqueue(std::string text, std::string coalesce_key);
    void write_queued_lines();

    int out_fd_;

    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<QueuedLine> queue_;
    std::size_t queued_bytes_ = 0;
    std::uint64_t dropped_lines_ = 0;
    bool stopping_ = false;
    bool writing_ = false;  // lines taken from the queue, not yet written

    std::mutex prompts_mutex_;
    bool input_closed_ = false;
    std::uint64_t next_prompt_ = 1;
    std::map<std::uint64_t, OpenQuestion> pending_;
    // question id -> prompt number, while the question is open
    std::map<std::uint64_t, std::uint64_t> prompt_of_question_;
    // questions withdrawn before they were asked (bounded, oldest first out)
    std::set<std::uint64_t> withdrawn_early_;

    RunningTransfers running_;

    std::thread writer_;  // starts once everything above exists
    // Device lists, at most a few a second; gone before the queue they feed.
    NewestThrottle device_throttle_;
};

// Reads standard input line by line until it closes; then returns (the
// process keeps running until a termination signal).
void run_headless_input(HeadlessShell& shell, const CommandTable& table, const AppHandle& handle,
                        std::istream& in = std::cin);

}  // namespace ondira
