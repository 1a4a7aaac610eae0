/*
 * Connects the core to a controller that speaks JSON lines. Events, replies and prompts all leave
 * through output_, device lists by way of device_throttle_ first. Input lines go either to
 * prompts_ as answers or to dispatch() as commands, while running_ follows the transfers from both
 * commands and events.
 */
#include "shell/headless/shell.h"

#include <string>

#include "store/device_list.h"

namespace ondira {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The key under which a newer line replaces a queued one: the running
// progress of one transfer.
std::string coalesce_key_of(std::string_view name, const ordered_json& payload) {
    // Returning an empty key means the line is never replaced, so a completed or failed status
    // cannot be overwritten by later progress.
    if (name != "transfer://progress" || !payload.is_object()) return {};
    auto id = payload.find("id");
    auto status = payload.find("status");
    if (id == payload.end() || !id->is_string() || status == payload.end() || *status != "transferring") return {};
    // The prefix keeps transfer ids apart from the fixed key "devices": an id of "devices" becomes
    // "progress:devices".
    return "progress:" + id->get<std::string>();
}

}  // namespace

HeadlessShell::HeadlessShell(int out_fd)
    : output_(out_fd), device_throttle_(DEVICE_EVENT_INTERVAL, [this](std::string line) {
          output_.enqueue(std::move(line), "devices");
      }) {}

void HeadlessShell::write_line(const ordered_json& message) { output_.write_line(message); }

void HeadlessShell::emit_event(std::string_view name, const ordered_json& payload) {
    running_.on_event(name, payload);
    ordered_json j;
    j["event"] = std::string(name);
    j["payload"] = payload;
    std::string line = output_line(j);
    if (name == DEVICE_CHANGED_EVENT) {
        device_throttle_.submit(std::move(line));
        return;
    }
    output_.enqueue(std::move(line), coalesce_key_of(name, payload));
}

QuestionAnswer HeadlessShell::ask(const AcceptQuestion& q) { return prompts_.ask(q); }

void HeadlessShell::withdraw_question(std::uint64_t question_id) { prompts_.withdraw(question_id); }

void HeadlessShell::input_closed() { prompts_.close(); }

void HeadlessShell::handle_line(std::string_view line, const CommandTable& table, const AppHandle& handle) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;  // blank line
    Result<json> parsed = parse_input_line(line);
    if (!parsed) {
        write_line(error_line(parsed.error()));
        return;
    }
    json& message = *parsed;
    if (message.contains("answer")) {
        prompts_.answer(message);
        return;
    }
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        write_line(
            error_line("expected {\"id\": ..., \"cmd\": \"NAME\", \"args\": {...}} "
                       "or {\"answer\": N, \"accept\": BOOL}"));
        return;
    }
    // A command without an id still gets a reply, with "id": null.
    json id = message.contains("id") ? message["id"] : json(nullptr);
    json args = message.contains("args") ? message["args"] : json::object();
    // The sends under way, for --exit-on-eof: counted before they start.
    const std::string name = cmd->get<std::string>();
    std::string transfer;
    if ((name == "send_file" || name == "cancel_transfer") && args.is_object() && args.contains("id") &&
        args["id"].is_string())
        transfer = args["id"].get<std::string>();
    if (name == "send_file" && !transfer.empty()) running_.started(transfer);
    // The callback captures copies, so it does not depend on this call's locals.
    dispatch(table, handle, name, args, [this, id, name, transfer](CommandResult result) {
        // A successful cancel or a failed send ends the transfer here. A send that succeeds stays
        // counted until its last progress event, and a failed cancel changes nothing.
        if (!transfer.empty() && (name == "cancel_transfer" ? result.ok() : !result.ok())) running_.ended(transfer);
        ordered_json reply;
        reply["id"] = id;
        if (result) reply["ok"] = std::move(result.value());
        else reply["error"] = result.error();
        write_line(reply);
    });
}

}  // namespace ondira
