/*
 * Bounds socket reads by the nearer of two limits, a fixed deadline and the one the throughput
 * window gives, worked out anew on each call. The other methods switch these limits between
 * stretches of the protocol.
 */
#include "transfer/channel/deadline_reader.h"

#include <algorithm>
#include <cerrno>

namespace ondira {

DeadlineReader::DeadlineReader(Socket& socket, std::chrono::steady_clock::time_point deadline,
                               std::chrono::milliseconds per_read)
    : socket_(socket), deadline_(deadline), per_read_(per_read) {}

Result<std::size_t> DeadlineReader::read_some(void* buf, std::size_t len) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> due = deadline_;
    if (throughput_) due = due ? std::min(*due, throughput_->deadline()) : throughput_->deadline();
    if (due) {
        // Rounded up, so 0.4 ms left still allows a 1 ms read instead of counting as expired.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
        // A zero time-out would mean "wait for ever" to the socket.
        if (left.count() <= 0) {
            if (throughput_ && throughput_->too_slow(Clock::now())) return fail(ErrorCode::timed_out, THROUGHPUT_ERROR);
            return fail(os_error_text(ETIMEDOUT));
        }
        TRY(socket_.set_read_timeout(std::min(left, per_read_)));
    }
    auto got = socket_.recv_some(buf, len);
    if (!throughput_) return got;
    const auto now = Clock::now();
    // A failed read is reported as too slow if the window says so; otherwise the socket's own
    // error passes through.
    if (!got)
        return throughput_->too_slow(now) ? Result<std::size_t>(fail(ErrorCode::timed_out, THROUGHPUT_ERROR)) : got;
    throughput_->on_bytes(now, *got);
    return got;
}

// With no limit left read_some sets no time-out, so the socket must get the full per_read_ here or
// it would keep the last shortened one.
void DeadlineReader::lift() {
    deadline_.reset();
    (void)socket_.set_read_timeout(per_read_);
}

// A throughput window in force stays in force.
void DeadlineReader::restart(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds per_read) {
    deadline_ = deadline;
    per_read_ = per_read;
}

void DeadlineReader::idle_until(std::chrono::steady_clock::time_point deadline) {
    throughput_.reset();
    deadline_ = deadline;
}

void DeadlineReader::require_throughput(ThroughputWindow window) {
    deadline_.reset();
    throughput_ = std::move(window);
}

}  // namespace ondira
