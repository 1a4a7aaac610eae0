#include "shell/headless/output_queue.h"

#include "platform/fd_write.h"
#include "platform/shown_text.h"

namespace ondira {

std::string output_line(const nlohmann::ordered_json& message) {
    // Texts from peers may hold invalid UTF-8: replace rather than throw.
    // Their C1 controls and direction overrides travel as \u escapes, so a
    // terminal that shows the lines obeys none of them.
    std::string line = escape_hidden_in_json(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    line.push_back('\n');
    return line;
}

nlohmann::ordered_json error_line(std::string text) {
    nlohmann::ordered_json j;
    j["error"] = std::move(text);
    return j;
}

OutputQueue::OutputQueue(int out_fd) : out_fd_(out_fd), writer_([this] { write_queued_lines(); }) {}

OutputQueue::~OutputQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void OutputQueue::enqueue(std::string text, std::string coalesce_key) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    changed_.notify_one();
}

void OutputQueue::write_queued_lines() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty() || dropped_lines_ != 0; });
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
            text += output_line(error_line("output queue full: " + std::to_string(dropped_lines_) + " lines dropped"));
            dropped_lines_ = 0;
        }
        writing_ = true;
        lock.unlock();
        write_fully(out_fd_, text);  // reader gone: output is best effort
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

void OutputQueue::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && dropped_lines_ == 0 && !writing_; });
}

}  // namespace ondira
