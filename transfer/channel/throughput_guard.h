// The least a connection must move once its data flows: without it a peer
// that sends one small frame just before each read time-out holds its slot
// (and the user's receive folder) for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace ondira {

// Fewer bytes than this over any stretch of THROUGHPUT_WINDOW ends the
// connection; a link that slow would need a day for a single photo.
inline constexpr std::uint64_t THROUGHPUT_MINIMUM = 64 * 1024;
inline constexpr std::chrono::milliseconds THROUGHPUT_WINDOW{30000};

inline constexpr char THROUGHPUT_ERROR[] = "débit trop faible : moins de 64 Kio en 30 s";

// A sliding window over the bytes received, fed with the times the caller
// reads from its clock (tests give their own). Reads that come close
// together share one sample, so memory stays a few dozen samples at any
// speed; a byte is then counted from the start of its sample, which can end
// a connection at most one sample (a 32nd of the window) early.
class ThroughputWindow {
public:
    using Clock = std::chrono::steady_clock;

    ThroughputWindow(Clock::time_point start, std::chrono::milliseconds window = THROUGHPUT_WINDOW,
                     std::uint64_t minimum = THROUGHPUT_MINIMUM);

    void on_bytes(Clock::time_point now, std::uint64_t n);
    // When the window will hold fewer than the minimum bytes if nothing more
    // arrives; never before a whole window has passed since the start.
    Clock::time_point deadline() const;
    bool too_slow(Clock::time_point now) const { return now >= deadline(); }

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t total;  // bytes received up to the end of this sample
    };
    std::chrono::milliseconds window_;
    std::uint64_t minimum_;
    Clock::time_point start_;
    std::uint64_t total_ = 0;
    std::deque<Sample> samples_;
};

}  // namespace ondira
