// NewestThrottle: the newest value always arrives, older ones may be dropped,
// and never more often than the interval allows.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/common/newest_throttle.h"

namespace ondira {
namespace {

using namespace std::chrono_literals;
using Clock = NewestThrottle::Clock;

struct Delivered {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> values;

    void add(std::string v) {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(std::move(v));
        changed.notify_all();
    }
    // Waits (without a deadline that could fail a busy machine) for `last`.
    std::vector<std::string> until(const std::string& last) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return !values.empty() && values.back() == last; });
        return values;
    }
};

TEST(NewestThrottle, ABurstArrivesAsItsNewestValueAtTheIntervalsPace) {
    constexpr auto interval = 100ms;
    Delivered delivered;
    const auto start = Clock::now();
    {
        NewestThrottle throttle(interval, [&](std::string v) { delivered.add(std::move(v)); });
        for (int i = 0; i < 2000; ++i) throttle.submit(std::to_string(i));
        auto values = delivered.until("1999");
        const auto elapsed = Clock::now() - start;
        // Never faster than the interval: at most one at once, then one a step.
        EXPECT_LE(values.size(), 1 + static_cast<std::size_t>(elapsed / interval)) << values.size();
        for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LT(std::stoi(values[i - 1]), std::stoi(values[i]));

        // After a quiet spell the next value is passed on as well.
        throttle.submit("later");
        delivered.until("later");
    }
}

TEST(NewestThrottle, StopsWithAValueStillWaiting) {
    Delivered delivered;
    {
        NewestThrottle throttle(1h, [&](std::string v) { delivered.add(std::move(v)); });
        throttle.submit("first");
        delivered.until("first");
        throttle.submit("second");  // due only in an hour
    }
    EXPECT_EQ(delivered.values, std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace ondira
