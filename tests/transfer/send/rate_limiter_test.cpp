// The send-rate limiter on a clock that moves only when the limiter sleeps:
// ten simulated seconds of sending take no real time, and every run gives
// the same figures.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transfer/send/rate_limiter.h"
#include "transfer/send/speed_limit.h"

namespace ondira {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

class SteppedClock final : public LimiterClock {
public:
    time_point now() override { return now_; }
    void sleep_until(time_point deadline) override {
        ++sleeps;
        if (deadline > now_) now_ = deadline;
        if (on_sleep) on_sleep();
    }
    double seconds() const { return Seconds(now_ - time_point{}).count(); }

    int sleeps = 0;
    std::function<void()> on_sleep;

private:
    time_point now_{};
};

// One 64 KiB data frame as the sender counts it (plain bytes, length, tag).
constexpr std::uint64_t FRAME = 65536 + 20;

double bytes_per_second(std::uint32_t mbits) { return mbits * 1e6 / 8; }

// Transfers take turns asking for one frame each, as their threads would
// when each is woken in turn; returns the bytes each was granted by `until`
// seconds on the clock.
std::vector<double> run_until(RateLimiter& limiter, SteppedClock& clock, std::size_t transfers, double until,
                              std::uint64_t frame = FRAME) {
    std::vector<double> granted(transfers, 0);
    while (clock.seconds() < until) {
        for (auto& g : granted) {
            limiter.acquire(frame);
            if (clock.seconds() <= until) g += static_cast<double>(frame);
        }
    }
    return granted;
}

double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

TEST(RateLimiter, TransfersTogetherHoldTheLimitOverTenSeconds) {
    struct Case {
        const char* what;
        std::uint32_t mbits;
        std::size_t transfers;
        std::uint64_t frame;
    };
    const std::vector<Case> cases = {
        {"one at 10 Mbit/s", 10, 1, FRAME},
        {"two at 10 Mbit/s", 10, 2, FRAME},
        {"one at 500 Mbit/s", 500, 1, FRAME},
        {"two at 500 Mbit/s", 500, 2, FRAME},
        {"one at 1 Mbit/s", 1, 1, FRAME},
        // Requests beyond the burst allowance borrow and pay back.
        {"two at 10 Mbit/s, 1 MB requests", 10, 2, 1000000},
    };
    for (const Case& c : cases) {
        SteppedClock clock;
        RateLimiter limiter(clock);
        limiter.set_limit_mbits(c.mbits);
        auto granted = run_until(limiter, clock, c.transfers, 10.0, c.frame);
        const double allowed = bytes_per_second(c.mbits) * 10.0;
        const double total = sum(granted);
        // Granularity: each transfer may be one request short of its share,
        // and the last grant may borrow one request ahead.
        EXPECT_LE(total, allowed + static_cast<double>(c.frame)) << c.what;
        EXPECT_GE(total, allowed - static_cast<double>(c.transfers * c.frame)) << c.what;
        for (double g : granted) EXPECT_GE(g, 0.45 * total) << c.what << ": an even share";
    }
}

TEST(RateLimiter, ASavedChangeTakesOverFromTheNextSlice) {
    struct Phase {
        std::uint32_t mbits;
        double seconds;
    };
    struct Case {
        const char* what;
        std::size_t transfers;
        std::vector<Phase> phases;
    };
    const std::vector<Case> cases = {
        {"10 then 500", 1, {{10, 5}, {500, 5}}},
        {"500 then 10", 2, {{500, 5}, {10, 5}}},
        {"100, 1, 1000", 2, {{100, 3}, {1, 3}, {1000, 3}}},
    };
    for (const Case& c : cases) {
        SteppedClock clock;
        RateLimiter limiter(clock);
        double start = 0;
        for (const Phase& p : c.phases) {
            limiter.set_limit_mbits(p.mbits);
            const double got = sum(run_until(limiter, clock, c.transfers, start + p.seconds));
            const double allowed = bytes_per_second(p.mbits) * p.seconds;
            // What accrued before the change may carry over, up to one burst
            // allowance of the new rate.
            const double slack = static_cast<double>(c.transfers * FRAME + RateLimiter::MIN_BURST_BYTES) +
                                 bytes_per_second(p.mbits) * Seconds(RateLimiter::BURST_TIME).count();
            EXPECT_NEAR(got, allowed, slack) << c.what << ", phase at " << p.mbits << " Mbit/s";
            start = clock.seconds();
        }
    }
}

TEST(RateLimiter, ASenderWaitingUnderTheOldLimitSeesTheChangeWithinASlice) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> changed_to;
    };
    // At 1 Mbit/s one frame needs over half a second.
    for (const Case& c : std::vector<Case>{{"raised", 1000}, {"switched off", std::nullopt}}) {
        SteppedClock clock;
        RateLimiter limiter(clock);
        limiter.set_limit_mbits(1);
        clock.on_sleep = [&] {
            if (clock.sleeps == 1) limiter.set_limit_mbits(c.changed_to);
        };
        limiter.acquire(FRAME);
        EXPECT_LT(clock.seconds(), 2 * Seconds(RateLimiter::MAX_SLEEP).count()) << c.what;
        EXPECT_GE(clock.seconds(), Seconds(RateLimiter::MAX_SLEEP).count()) << c.what;
    }
}

TEST(RateLimiter, OffLetsEverythingThroughWithoutSleeping) {
    SteppedClock clock;
    RateLimiter limiter(clock);
    EXPECT_EQ(limiter.limit_bits(), std::nullopt);
    for (int i = 0; i < 20000; ++i) limiter.acquire(FRAME);  // 1.3 GB
    limiter.set_limit_mbits(10);
    limiter.set_limit(std::nullopt);
    for (int i = 0; i < 20000; ++i) limiter.acquire(FRAME);
    limiter.set_limit(0);
    limiter.acquire(FRAME);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(clock.seconds(), 0.0);
    EXPECT_EQ(limiter.limit_bits(), std::nullopt);
}

TEST(SendLimit, FollowsTheSettings) {
    struct Case {
        bool on;
        std::uint32_t value;
        std::optional<std::uint32_t> mbits;
    };
    const std::vector<Case> cases = {
        {false, 250, std::nullopt},
        {true, 250, 250},
        {true, 1000, 1000},
        {true, 0, 1},  // 0 would stall every send for good
        {true, 4294967295u, 4294967295u},
    };
    for (const Case& c : cases) {
        AppSettings s;
        s.limitSpeed = c.on;
        s.limitValue = c.value;
        EXPECT_EQ(send_limit_mbits(s), c.mbits) << c.on << " " << c.value;
    }
    AppSettings on;
    on.limitSpeed = true;
    on.limitValue = 40;
    apply_send_limit(on);
    EXPECT_EQ(send_rate_limiter().limit_bits(), std::optional<std::uint64_t>(40000000));
    apply_send_limit(AppSettings{});
    EXPECT_EQ(send_rate_limiter().limit_bits(), std::nullopt);
}

}  // namespace
}  // namespace ondira
