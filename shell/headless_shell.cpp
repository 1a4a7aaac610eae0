/*
 * Runs the core over JSON lines, writing output directly to a file descriptor.
 * run_headless_input() feeds standard input to handle_line(), which either resolves an open prompt
 * or dispatches a command whose callback writes the reply. ask_question() blocks its caller until
 * an answer or the end of input, so it must not run on the thread that reads the input. out_mutex_
 * guards the output and prompts_mutex_ the prompt state; the two are never held together.
 */
#include "shell/headless_shell.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "platform/fd_write.h"

namespace ondira {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string compact(const ordered_json& j) {
    // Texts from peers may hold invalid UTF-8: replace rather than throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

ordered_json error_line(std::string text) {
    ordered_json j;
    j["error"] = std::move(text);
    return j;
}

}  // namespace

HeadlessShell::HeadlessShell(int out_fd) : out_fd_(out_fd) {}

void HeadlessShell::write_line(const ordered_json& message) {
    std::string line = compact(message);
    // The line break is added before the write, so message and break go out under the same lock.
    line.push_back('\n');
    std::lock_guard<std::mutex> lock(out_mutex_);
    write_fully(out_fd_, line);  // reader gone: events are best effort
}

void HeadlessShell::emit_event(std::string_view name, const ordered_json& payload) {
    ordered_json j;
    j["event"] = std::string(name);
    j["payload"] = payload;
    write_line(j);
}

bool HeadlessShell::ask_question(const AcceptQuestion& q) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    std::uint64_t number;
    {
        std::lock_guard<std::mutex> lock(prompts_mutex_);
        if (input_closed_) return false;
        number = next_prompt_++;
        // Registered before the prompt line is written; otherwise a quick answer would find no
        // open question.
        pending_[number] = answer;
    }
    ordered_json j;
    j["prompt"] = number;
    j["title"] = q.title;
    j["message"] = q.message;
    j["peer"] = q.peer;
    j["name"] = q.name;
    j["size"] = q.size;
    j["count"] = q.count;
    write_line(j);
    // No lock is held here, so the reading thread can take the mutex and set the promise.
    return result.get();
}

void HeadlessShell::input_closed() {
    std::map<std::uint64_t, std::shared_ptr<std::promise<bool>>> open;
    {
        std::lock_guard<std::mutex> lock(prompts_mutex_);
        // Set under the same lock as the swap: a question is either in the swapped map and refused
        // below, or sees the flag and returns false.
        input_closed_ = true;
        open.swap(pending_);
    }
    for (auto& [number, promise] : open) promise->set_value(false);
}

void HeadlessShell::answer_prompt(const json& message) {
    const json& number = message.at("answer");
    auto accept = message.find("accept");
    if (!number.is_number_unsigned() || accept == message.end() || !accept->is_boolean()) {
        write_line(error_line("an answer needs \"answer\": N and \"accept\": true or false"));
        return;
    }
    std::shared_ptr<std::promise<bool>> promise;
    {
        std::lock_guard<std::mutex> lock(prompts_mutex_);
        auto it = pending_.find(number.get<std::uint64_t>());
        if (it != pending_.end()) {
            promise = it->second;
            // Erasing the entry makes a second answer to the same number get the error line
            // instead of setting the promise twice.
            pending_.erase(it);
        }
    }
    if (!promise) {
        write_line(error_line("no open question " + number.dump()));
        return;
    }
    promise->set_value(accept->get<bool>());
}

void HeadlessShell::handle_line(std::string_view line, const CommandTable& table,
                                const AppHandle& handle) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;  // blank line
    // With exceptions off, a syntax error yields a discarded value, so a bad line costs an error
    // reply and not the input loop.
    json message = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
        write_line(error_line("invalid JSON line"));
        return;
    }
    if (!message.is_object()) {
        write_line(error_line("expected a JSON object per line"));
        return;
    }
    if (message.contains("answer")) {
        answer_prompt(message);
        return;
    }
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        write_line(error_line("expected {\"id\": ..., \"cmd\": \"NAME\", \"args\": {...}} "
                              "or {\"answer\": N, \"accept\": BOOL}"));
        return;
    }
    // The id is returned as it came, whatever its JSON type, or as null if absent.
    json id = message.contains("id") ? message["id"] : json(nullptr);
    json args = message.contains("args") ? message["args"] : json::object();
    dispatch(table, handle, cmd->get<std::string>(), args, [this, id](CommandResult result) {
        ordered_json reply;
        reply["id"] = id;
        if (result)
            reply["ok"] = std::move(result.value());
        else
            reply["error"] = result.error();
        write_line(reply);
    });
}

void run_headless_input(HeadlessShell& shell, const CommandTable& table, const AppHandle& handle) {
    std::string line;
    while (std::getline(std::cin, line)) shell.handle_line(line, table, handle);
    // Without this, threads blocked in ask_question() would wait forever, as no answer can arrive
    // any more.
    shell.input_closed();
}

}  // namespace ondira
