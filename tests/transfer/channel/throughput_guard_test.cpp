// The sliding window that ends a connection moving too little, on a clock
// the test turns by hand.
#include <gtest/gtest.h>

#include "transfer/channel/throughput_guard.h"

namespace ondira {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ThroughputWindow, EndsATrickleAndKeepsASteadyFlow) {
    struct Case {
        const char* what;
        std::chrono::milliseconds every;
        std::uint64_t bytes;
        std::chrono::seconds run;  // how long the peer keeps that pace
        bool too_slow;             // at some point during the run
    };
    const Case cases[] = {
        {"one byte every 20 s", 20s, 1, 10min, true},
        {"a frame of 64 KiB every 31 s", 31s, 65536, 10min, true},
        {"a frame of 64 KiB every 29 s", 29s, 65536, 10min, false},
        {"8 KiB every 100 ms", 100ms, 8192, 2min, false},
        {"3 KiB a second", 1s, 3072, 5min, false},
        {"2 KiB a second (60 KiB in 30 s)", 1s, 2048, 5min, true},
    };
    for (const Case& c : cases) {
        const Clock::time_point start{};
        ThroughputWindow window(start);
        bool ended = false;
        for (Clock::time_point now = start + c.every; now <= start + c.run; now += c.every) {
            // The reader waits until the deadline at most.
            if (window.deadline() <= now) {
                ended = true;
                break;
            }
            window.on_bytes(now, c.bytes);
        }
        EXPECT_EQ(ended, c.too_slow) << c.what;
    }
}

TEST(ThroughputWindow, AStallAfterAFastStartEndsOneWindowAfterTheBytesThatCount) {
    const Clock::time_point start{};
    ThroughputWindow window(start, 30s, 65536);
    EXPECT_EQ(window.deadline(), start + 30s);  // a whole window to start
    window.on_bytes(start + 1s, 10 << 20);
    EXPECT_EQ(window.deadline(), start + 31s);
    window.on_bytes(start + 20s, 100);
    // The last 64 KiB are in the sample of second 1: nothing later counts.
    EXPECT_EQ(window.deadline(), start + 31s);
    window.on_bytes(start + 25s, 65536);
    EXPECT_EQ(window.deadline(), start + 55s);
    EXPECT_FALSE(window.too_slow(start + 54s));
    EXPECT_TRUE(window.too_slow(start + 55s));
}

}  // namespace
}  // namespace ondira
