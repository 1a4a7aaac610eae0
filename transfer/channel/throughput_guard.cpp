#include "transfer/channel/throughput_guard.h"

#include <algorithm>

namespace ondira {

namespace {
constexpr int SAMPLES_PER_WINDOW = 32;
}

ThroughputWindow::ThroughputWindow(Clock::time_point start, std::chrono::milliseconds window, std::uint64_t minimum)
    : window_(window), minimum_(minimum), start_(start) {}

void ThroughputWindow::on_bytes(Clock::time_point now, std::uint64_t n) {
    total_ += n;
    if (!samples_.empty() && now - samples_.back().at < window_ / SAMPLES_PER_WINDOW) {
        samples_.back().total = total_;
    } else {
        samples_.push_back({now, total_});
    }
    // Samples that slid out of the window no longer decide anything, unless
    // the window is already short without them: then the deadline is due.
    const std::uint64_t need_after = total_ >= minimum_ ? total_ - minimum_ : 0;
    while (samples_.size() > 1 && samples_.front().at + window_ <= now && samples_.front().total <= need_after) {
        samples_.pop_front();
    }
}

ThroughputWindow::Clock::time_point ThroughputWindow::deadline() const {
    // With nothing more arriving, the window at time t holds the bytes of
    // the samples after t - window. It drops below the minimum once the
    // oldest sample that keeps it at the minimum has slid out.
    const Clock::time_point earliest = start_ + window_;
    if (total_ < minimum_) return earliest;
    const std::uint64_t need_after = total_ - minimum_;
    for (const Sample& s : samples_) {
        if (s.total > need_after) return std::max(earliest, s.at + window_);
    }
    return earliest;  // not reached: the last sample holds total_
}

}  // namespace ondira
