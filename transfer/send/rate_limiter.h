// A token bucket that paces outgoing bytes. One bucket serves every send of
// the process, so transfers running side by side share the limit instead of
// each taking all of it.
//
// Tokens are bytes; they accrue at the limit's rate up to a small burst
// allowance and a sender takes them before writing. The bucket starts empty
// when a limit is switched on, so from that moment no more than rate x time
// has gone out. A waiting sender sleeps in slices of at most MAX_SLEEP and
// looks at the limit again after each, so a changed (or removed) limit
// reaches it within that slice. Without a limit, acquire is one atomic load.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace ondira {

// Time as the limiter sees it: the steady clock in the program, a stepped
// clock in tests.
class LimiterClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~LimiterClock() = default;
    virtual time_point now() = 0;
    virtual void sleep_until(time_point deadline) = 0;
};

LimiterClock& steady_limiter_clock();

class RateLimiter {
public:
    // Longest sleep between two looks at the limit.
    static constexpr std::chrono::milliseconds MAX_SLEEP{100};
    // The burst allowance is this much time at the rate, but never less than
    // MIN_BURST_BYTES: it absorbs a sleep that overruns its deadline, which
    // would otherwise be lost and leave the rate short of the limit.
    static constexpr std::chrono::milliseconds BURST_TIME{20};
    static constexpr std::uint64_t MIN_BURST_BYTES = 2 * 65536;

    explicit RateLimiter(LimiterClock& clock = steady_limiter_clock());
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Bits per second (10^6 per Mbit); nothing or 0 removes the limit.
    void set_limit(std::optional<std::uint64_t> bits_per_second);
    // Megabits per second, as the settings and the command line give it.
    void set_limit_mbits(std::optional<std::uint32_t> mbits);
    std::optional<std::uint64_t> limit_bits() const;

    // Waits until `bytes` may go out under the limit and counts them as gone.
    // Returns at once when there is no limit. A request larger than the burst
    // allowance waits for a full bucket and then leaves it in debt, which
    // later requests pay off.
    void acquire(std::uint64_t bytes);

private:
    // Both with mutex_ held.
    void refill(LimiterClock::time_point now);
    double capacity() const;

    LimiterClock& clock_;
    std::atomic<std::uint64_t> bits_per_second_{0};  // 0 = no limit; read without the lock
    mutable std::mutex mutex_;
    double bytes_per_second_ = 0;
    double tokens_ = 0;
    LimiterClock::time_point last_{};
};

}  // namespace ondira
