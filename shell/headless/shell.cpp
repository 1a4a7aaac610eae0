#include "shell/headless/shell.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "store/device_registry.h"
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

// Withdrawals that overtook their question are remembered this many at a time.
constexpr std::size_t WITHDRAWN_EARLY_KEPT = 256;

// The key under which a newer line replaces a queued one: the running
// progress of one transfer, or the whole device list.
std::string coalesce_key_of(std::string_view name, const ordered_json& payload) {
    if (name != "transfer://progress" || !payload.is_object()) return {};
    auto id = payload.find("id");
    auto status = payload.find("status");
    if (id == payload.end() || !id->is_string() || status == payload.end() || *status != "transferring")
        return {};
    return "progress:" + id->get<std::string>();
}

// Whether `line` opens more than HEADLESS_JSON_DEPTH arrays and objects at
// once, counted before parsing so that no parser or later walk of the value
// recurses that deep.
bool nested_too_deep(std::string_view line) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : line) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > HEADLESS_JSON_DEPTH) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

HeadlessShell::HeadlessShell(int out_fd)
    : out_fd_(out_fd),
      writer_([this] { write_queued_lines(); }),
      device_throttle_(DEVICE_EVENT_INTERVAL, [this](std::string line) { enqueue(std::move(line), "devices"); }) {}

HeadlessShell::~HeadlessShell() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        stopping_ = true;
    }
    queue_changed_.notify_all();
    writer_.join();
}

void HeadlessShell::enqueue(std::string text, std::string coalesce_key) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (!coalesce_key.empty()) {
            for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
                if (it->coalesce_key != coalesce_key) continue;
                queued_bytes_ = queued_bytes_ - it->text.size() + text.size();
                it->text = std::move(text);
                return;
            }
        }
        if (queued_bytes_ + text.size() > HEADLESS_QUEUE_BYTES) {
            ++dropped_lines_;
            return;
        }
        queued_bytes_ += text.size();
        queue_.push_back(QueuedLine{std::move(text), std::move(coalesce_key)});
    }
    queue_changed_.notify_one();
}

void HeadlessShell::write_queued_lines() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    for (;;) {
        queue_changed_.wait(lock, [&] { return stopping_ || !queue_.empty() || dropped_lines_ != 0; });
        if (queue_.empty() && dropped_lines_ == 0) return;  // stopping, all written
        // Everything queued goes in one write: a batch of small files emits
        // lines faster than one write and one wake-up of the reader each.
        std::string text;
        while (!queue_.empty()) {
            text += queue_.front().text;
            queued_bytes_ -= queue_.front().text.size();
            queue_.pop_front();
        }
        if (dropped_lines_ != 0) {
            text += compact(error_line("output queue full: " + std::to_string(dropped_lines_) +
                                       " lines dropped")) + "\n";
            dropped_lines_ = 0;
        }
        writing_ = true;
        lock.unlock();
        write_fully(out_fd_, text);  // reader gone: output is best effort
        lock.lock();
        writing_ = false;
        queue_changed_.notify_all();
    }
}

void HeadlessShell::drain() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    queue_changed_.wait(lock, [&] { return queue_.empty() && dropped_lines_ == 0 && !writing_; });
}

void HeadlessShell::write_line(const ordered_json& message) {
    std::string line = compact(message);
    line.push_back('\n');
    enqueue(std::move(line), {});
}

void HeadlessShell::emit_event(std::string_view name, const ordered_json& payload) {
    running_.on_event(name, payload);
    ordered_json j;
    j["event"] = std::string(name);
    j["payload"] = payload;
    std::string line = compact(j);
    line.push_back('\n');
    if (name == DEVICE_CHANGED_EVENT) {
        device_throttle_.submit(std::move(line));
        return;
    }
    enqueue(std::move(line), coalesce_key_of(name, payload));
}

bool HeadlessShell::ask_question(const AcceptQuestion& q) {
    AcceptQuestion plain = q;
    plain.pair_device_id.clear();
    return ask_with_pairing(plain) != QuestionAnswer::Refused;
}

QuestionAnswer HeadlessShell::ask_with_pairing(const AcceptQuestion& q) {
    auto answer = std::make_shared<std::promise<QuestionAnswer>>();
    std::future<QuestionAnswer> result = answer->get_future();
    std::uint64_t number;
    const bool offered = !q.pair_device_id.empty();
    {
        std::lock_guard<std::mutex> lock(prompts_mutex_);
        if (input_closed_) return QuestionAnswer::Refused;
        if (q.id != 0 && withdrawn_early_.erase(q.id) != 0) return QuestionAnswer::Refused;
        number = next_prompt_++;
        pending_[number] = OpenQuestion{answer, q.id, offered};
        if (q.id != 0) prompt_of_question_[q.id] = number;
        // Queued under the lock, so a withdrawal can never be written
        // before its prompt.
        ordered_json j;
        j["prompt"] = number;
        j["title"] = q.title;
        j["message"] = q.message;
        j["peer"] = q.peer;
        j["name"] = q.name;
        j["size"] = q.size;
        j["count"] = q.count;
        j["kind"] = q.kind;
        if (q.kind == "pair") j["code"] = q.code;
        if (!q.trust.empty()) j["trust"] = q.trust;
        if (!q.trusted_name.empty()) j["trusted_name"] = q.trusted_name;
        if (offered) j["pair_offer"] = true;
        write_line(j);
    }
    return result.get();
}

void HeadlessShell::withdraw_question(std::uint64_t question_id) {
    if (question_id == 0) return;
    std::shared_ptr<std::promise<QuestionAnswer>> promise;
    {
        std::lock_guard<std::mutex> lock(prompts_mutex_);
        auto asked = prompt_of_question_.find(question_id);
        if (asked == prompt_of_question_.end()) {
            // Not asked yet (or answered already: then this is never looked at).
            withdrawn_early_.insert(question_id);
            if (withdrawn_early_.size() > WITHDRAWN_EARLY_KEPT) withdrawn_early_.erase(withdrawn_early_.begin());
            return;
        }
        const std::uint64_t number = asked->second;
        prompt_of_question_.erase(asked);
        auto open = pending_.find(number);
        promise = open->second.answer;
        pending_.erase(open);
        ordered_json j;
        j["withdrawn"] = number;
        write_line(j);
    }
    promise->set_value(QuestionAnswer::Refused);
}

void HeadlessShell::input_closed() {
    std::map<std::uint64_t, OpenQuestion> open;
    {
        std::lock_guard<std::mutex> lock(prompts_mutex_);
        input_closed_ = true;
        open.swap(pending_);
        prompt_of_question_.clear();
    }
    for (auto& [number, question] : open) question.answer->set_value(QuestionAnswer::Refused);
}

void HeadlessShell::answer_prompt(const json& message) {
    const json& number = message.at("answer");
    auto accept = message.find("accept");
    auto pair = message.find("pair");
    if (!number.is_number_unsigned() || accept == message.end() || !accept->is_boolean() ||
        (pair != message.end() && !pair->is_boolean())) {
        write_line(error_line("an answer needs \"answer\": N and \"accept\": true or false "
                              "(and \"pair\", if given, true or false)"));
        return;
    }
    std::shared_ptr<std::promise<QuestionAnswer>> promise;
    bool pair_offered = false;
    {
        std::lock_guard<std::mutex> lock(prompts_mutex_);
        auto it = pending_.find(number.get<std::uint64_t>());
        if (it != pending_.end()) {
            promise = it->second.answer;
            pair_offered = it->second.pair_offered;
            if (it->second.question_id != 0) prompt_of_question_.erase(it->second.question_id);
            pending_.erase(it);
        }
    }
    if (!promise) {
        write_line(error_line("no open question " + number.dump()));
        return;
    }
    // A pairing nobody offered is not started: the answer is a plain accept.
    const bool pairs = pair_offered && pair != message.end() && pair->get<bool>();
    promise->set_value(!accept->get<bool>() ? QuestionAnswer::Refused
                       : pairs              ? QuestionAnswer::AcceptedAndPair
                                            : QuestionAnswer::Accepted);
}

void HeadlessShell::handle_line(std::string_view line, const CommandTable& table,
                                const AppHandle& handle) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;  // blank line
    if (line.size() > HEADLESS_LINE_BYTES) {
        write_line(error_line("input line longer than " + std::to_string(HEADLESS_LINE_BYTES) + " bytes"));
        return;
    }
    if (nested_too_deep(line)) {
        write_line(error_line("JSON nested deeper than " + std::to_string(HEADLESS_JSON_DEPTH) + " levels"));
        return;
    }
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
    json id = message.contains("id") ? message["id"] : json(nullptr);
    json args = message.contains("args") ? message["args"] : json::object();
    // The sends under way, for --exit-on-eof: counted before they start.
    const std::string name = cmd->get<std::string>();
    std::string transfer;
    if ((name == "send_file" || name == "cancel_transfer") && args.is_object() && args.contains("id") &&
        args["id"].is_string())
        transfer = args["id"].get<std::string>();
    if (name == "send_file" && !transfer.empty()) running_.started(transfer);
    dispatch(table, handle, name, args, [this, id, name, transfer](CommandResult result) {
        if (!transfer.empty() && (name == "cancel_transfer" ? result.ok() : !result.ok())) running_.ended(transfer);
        ordered_json reply;
        reply["id"] = id;
        if (result)
            reply["ok"] = std::move(result.value());
        else
            reply["error"] = result.error();
        write_line(reply);
    });
}

void run_headless_input(HeadlessShell& shell, const CommandTable& table, const AppHandle& handle,
                        std::istream& in) {
    // Read by hand rather than with getline, so that an endless line costs
    // no more than the limit: the rest of it is skipped, not stored.
    std::streambuf* source = in.rdbuf();
    std::string line;
    bool too_long = false;
    auto finish_line = [&] {
        if (too_long) {
            shell.write_line(
                error_line("input line longer than " + std::to_string(HEADLESS_LINE_BYTES) + " bytes"));
        } else {
            shell.handle_line(line, table, handle);
        }
        line.clear();
        too_long = false;
    };
    for (;;) {
        const int c = source->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            if (!line.empty() || too_long) finish_line();
            break;
        }
        if (c == '\n') {
            finish_line();
        } else if (line.size() < HEADLESS_LINE_BYTES) {
            line.push_back(static_cast<char>(c));
        } else {
            too_long = true;
        }
    }
    shell.input_closed();
}

}  // namespace ondira
