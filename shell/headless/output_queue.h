// The headless shell's output: lines queued and written whole by one writer
// thread, so no transfer ever waits for a slow controller. While one is
// behind, a line queued under the key of a queued one replaces it (the
// newest "transferring" event of a transfer, the newest device list), and
// every other line is kept, up to a bound.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace ondira {

// Lines that cannot be coalesced are kept up to this many bytes in the
// queue; only a controller that stops reading for good gets there, and it is
// told how many lines it lost once it reads again.
inline constexpr std::size_t HEADLESS_QUEUE_BYTES = 16u << 20;

// One message as its output line: compact JSON and a line break.
std::string output_line(const nlohmann::ordered_json& message);
// {"error": text}
nlohmann::ordered_json error_line(std::string text);

class OutputQueue {
public:
    explicit OutputQueue(int out_fd);
    // Writes what is still queued, then stops the writer.
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Queues one whole line; one with a non-empty `coalesce_key` replaces
    // the queued line of the same key, if there is one. Never waits for the
    // controller.
    void enqueue(std::string line, std::string coalesce_key = {});
    void write_line(const nlohmann::ordered_json& message) { enqueue(output_line(message)); }
    // Blocks until every line queued so far has been written.
    void drain();

private:
    struct QueuedLine {
        std::string text;
        std::string coalesce_key;  // empty: never replaced
    };

    void write_queued_lines();

    int out_fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QueuedLine> queue_;
    std::size_t queued_bytes_ = 0;
    std::uint64_t dropped_lines_ = 0;
    bool stopping_ = false;
    bool writing_ = false;  // lines taken from the queue, not yet written
    std::thread writer_;    // starts once everything above exists
};

}  // namespace ondira
