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
// Output lines go through the output queue (output_queue.h): while a
// controller is behind, the "transferring" events of each transfer (and the
// device lists) are coalesced to the newest, and every other line is kept.
// Device lists are passed on at most a few times a second, the newest always
// last. The questions are prompts.h's, the input lines line_input.h's.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_bridge.h"
#include "core/app_handle.h"
#include "shell/common/newest_throttle.h"
#include "shell/headless/line_input.h"
#include "shell/headless/output_queue.h"
#include "shell/headless/prompts.h"
#include "shell/headless/running_transfers.h"

namespace ondira {

class HeadlessShell final : public ShellPort {
public:
    explicit HeadlessShell(int out_fd);
    HeadlessShell(const HeadlessShell&) = delete;
    HeadlessShell& operator=(const HeadlessShell&) = delete;

    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override;
    QuestionAnswer ask(const AcceptQuestion& question) override;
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
    void drain() { output_.drain(); }

private:
    // Destroyed last: it writes what is still queued, then stops.
    OutputQueue output_;
    Prompts prompts_{output_};
    RunningTransfers running_;
    // Device lists, at most a few a second; gone before the queue they feed.
    NewestThrottle device_throttle_;
};

}  // namespace ondira
