/*
 * Paces senders through one byte balance under a mutex. acquire tops it up for the time elapsed,
 * then takes its bytes or sleeps unlocked and tries again; set_limit settles it at the old rate
 * before switching. The rate is held twice, as atomic bits for the unlocked check and as bytes per
 * second for the arithmetic.
 */
#include "transfer/send/rate_limiter.h"

#include <algorithm>
#include <thread>

namespace ondira {

namespace {

class SteadyClock final : public LimiterClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_until(time_point deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

LimiterClock& steady_limiter_clock() {
    static SteadyClock clock;
    return clock;
}

RateLimiter::RateLimiter(LimiterClock& clock) : clock_(clock) {}

void RateLimiter::set_limit(std::optional<std::uint64_t> bits_per_second) {
    const std::uint64_t bits = bits_per_second.value_or(0);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = clock_.now();
    if (bytes_per_second_ > 0) {
        // What accrued under the old rate is kept, within the new allowance.
        refill(now);
    } else {
        // Drops any balance or debt left from an earlier limit.
        tokens_ = 0;
    }
    last_ = now;
    bytes_per_second_ = static_cast<double>(bits) / 8.0;
    tokens_ = std::min(tokens_, capacity());
    bits_per_second_.store(bits, std::memory_order_relaxed);
}

void RateLimiter::set_limit_mbits(std::optional<std::uint32_t> mbits) {
    if (!mbits) return set_limit(std::nullopt);
    set_limit(std::uint64_t{*mbits} * 1000000u);
}

std::optional<std::uint64_t> RateLimiter::limit_bits() const {
    std::uint64_t bits = bits_per_second_.load(std::memory_order_relaxed);
    if (bits == 0) return std::nullopt;
    return bits;
}

double RateLimiter::capacity() const {
    const double burst = bytes_per_second_ * std::chrono::duration<double>(BURST_TIME).count();
    // At 80 Mbit/s, 10,000,000 bytes/s over 20 ms give 200,000 bytes; at 8 Mbit/s the 20,000 fall
    // below the floor, so 131,072 apply.
    return std::max(burst, static_cast<double>(MIN_BURST_BYTES));
}

void RateLimiter::refill(LimiterClock::time_point now) {
    if (now <= last_) return;
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(capacity(), tokens_ + elapsed * bytes_per_second_);
    last_ = now;
}

void RateLimiter::acquire(std::uint64_t bytes) {
    if (bits_per_second_.load(std::memory_order_relaxed) == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (bytes_per_second_ <= 0) return;  // the limit was removed while we waited
        const auto now = clock_.now();
        refill(now);
        // Capped because refill never goes beyond capacity: a larger request would otherwise wait
        // forever.
        const double need = std::min(static_cast<double>(bytes), capacity());
        if (tokens_ >= need) {
            // The full size is charged, not the capped need: 300,000 bytes from a full bucket of
            // 200,000 leave -100,000.
            tokens_ -= static_cast<double>(bytes);
            return;
        }
        const std::chrono::duration<double> missing((need - tokens_) / bytes_per_second_);
        // Rounded up, so that a tiny shortfall does not become a zero wait and a busy loop.
        auto wait = std::chrono::ceil<std::chrono::microseconds>(missing);
        wait = std::min<std::chrono::microseconds>(wait, MAX_SLEEP);
        lock.unlock();
        clock_.sleep_until(now + wait);
        lock.lock();
    }
}

}  // namespace ondira
