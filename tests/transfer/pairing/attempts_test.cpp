// The bound on pairing attempts, on a clock the test turns by hand: a
// device in the middle that drops every attempt as soon as it knows the
// code gets a handful of codes a minute, from one address or from many,
// while attempts that a user answered never make anyone wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/pairing/attempts.h"

namespace ondira {
namespace {

using namespace std::chrono_literals;
using Clock = PairingAttempts::Clock;

// Codes drawn per minute by a peer that tries every 10 ms from `addresses`
// addresses in turn, each attempt dropped at once, for `minutes` minutes.
std::vector<int> codes_per_minute(int addresses, int minutes) {
    PairingAttempts attempts;
    std::vector<int> per_minute(static_cast<std::size_t>(minutes), 0);
    const Clock::time_point start{};
    int turn = 0;
    for (auto now = start; now < start + std::chrono::minutes(minutes); now += 10ms) {
        const std::string peer = "10.0.0." + std::to_string(1 + turn++ % addresses);
        if (!attempts.begin(peer, now)) continue;
        attempts.end(peer, /*dropped=*/true, now);
        ++per_minute[static_cast<std::size_t>((now - start) / 1min)];
    }
    return per_minute;
}

TEST(PairingAttempts, DroppedAttemptsGetAHandfulOfCodesAMinuteFromAnyNumberOfAddresses) {
    for (int addresses : {1, 4, 64}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        const std::vector<int> counts = codes_per_minute(addresses, 30);
        EXPECT_LE(counts[0], 7);
        int later = 0;
        for (std::size_t m = 1; m < counts.size(); ++m) {
            EXPECT_LE(counts[m], 3) << "minute " << m;
            later += counts[m];
        }
        // At this pace a million codes take months.
        EXPECT_LE(later, 2 * 29 + 1);
    }
}

TEST(PairingAttempts, OneAtATimeAndAnsweredAttemptsNeverWait) {
    PairingAttempts attempts;
    const Clock::time_point t0{};
    ASSERT_TRUE(attempts.begin("10.0.0.1", t0));
    EXPECT_FALSE(attempts.begin("10.0.0.2", t0)) << "two pairings at once";
    attempts.end("10.0.0.1", /*dropped=*/false, t0);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(attempts.begin("10.0.0.1", t0)) << "answered attempt " << i << " made the next wait";
        attempts.end("10.0.0.1", false, t0);
    }

    // A drop pauses that address, and everyone a little less.
    ASSERT_TRUE(attempts.begin("10.0.0.1", t0));
    attempts.end("10.0.0.1", true, t0);
    EXPECT_FALSE(attempts.begin("10.0.0.2", t0 + 500ms));
    EXPECT_FALSE(attempts.begin("10.0.0.1", t0 + 1500ms));
    ASSERT_TRUE(attempts.begin("10.0.0.2", t0 + 1500ms));
    attempts.end("10.0.0.2", false, t0 + 1500ms);
    ASSERT_TRUE(attempts.begin("10.0.0.1", t0 + 2s));
    attempts.end("10.0.0.1", false, t0 + 2s);
    // Answered, the address starts again from no pause.
    ASSERT_TRUE(attempts.begin("10.0.0.1", t0 + 2s));
    attempts.end("10.0.0.1", false, t0 + 2s);

    // Drops long ago are forgotten: the pause starts small again.
    for (int i = 0; i < 8; ++i) {
        const auto at = t0 + std::chrono::minutes(1 + i);
        ASSERT_TRUE(attempts.begin("10.0.0.3", at));
        attempts.end("10.0.0.3", true, at);
    }
    const auto much_later = t0 + 1h;
    ASSERT_TRUE(attempts.begin("10.0.0.3", much_later));
    attempts.end("10.0.0.3", true, much_later);
    EXPECT_TRUE(attempts.begin("10.0.0.3", much_later + 2s));
}

}  // namespace
}  // namespace ondira
