// The sender's write time-out as a deadline for progress, on a clock the
// test turns by hand over a real loopback connection whose far end stops
// reading: the attempt ends once the socket has taken nothing for the
// limit since its last byte, and bytes taken (however few, however the
// writes are split) move that deadline, never a new write call alone.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "transfer/channel/progress_writer.h"
#include "transfer/channel_test_support.h"

namespace ondira {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressWriter::Clock;

// Waits (for real, generously) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    const auto until = Clock::now() + 20s;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ProgressWriter, NoByteTakenForTheLimitEndsTheWriteWhateverTheCalls) {
    test::TcpPair pair = test::tcp_pair();
    std::atomic<std::int64_t> fake_ms{0};
    const Clock::time_point base = Clock::now();
    auto clock = [&] { return base + std::chrono::milliseconds(fake_ms.load()); };
    ProgressWriter writer(pair.client, 60s, clock, 5ms);

    // Far more than the socket buffers hold, in frames of 1 MiB.
    const std::vector<std::uint8_t> piece(1 << 20, 0x5A);
    std::atomic<bool> ended{false};
    std::optional<Status> outcome;
    std::thread sending([&] {
        for (int i = 0; i < 64; ++i) {
            Status s = writer.write_all(piece);
            if (!s) {
                outcome = std::move(s);
                break;
            }
        }
        ended = true;
    });
    auto stuck = [&] {
        // Nothing more is taken: the buffers are full.
        const std::uint64_t before = writer.bytes_taken();
        std::this_thread::sleep_for(50ms);
        return writer.bytes_taken() == before;
    };
    ASSERT_TRUE(eventually(stuck));

    // Just under the limit since the last byte: still trying.
    fake_ms = 59'000;
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ended.load());

    // The far end reads a little: bytes taken at 59 s move the deadline.
    const std::uint64_t before = writer.bytes_taken();
    std::vector<std::uint8_t> sink(4 << 20);
    std::size_t drained = 0;
    while (drained < sink.size()) {
        auto got = pair.server.recv_some(sink.data(), sink.size() - drained);
        ASSERT_TRUE(got.ok());
        drained += *got;
    }
    ASSERT_TRUE(eventually([&] { return writer.bytes_taken() > before; }));
    ASSERT_TRUE(eventually(stuck));
    fake_ms = 118'000;
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ended.load()) << "ended 59 s after bytes were taken";

    // A whole limit since the last byte: over.
    fake_ms = 120'000;
    ASSERT_TRUE(eventually([&] { return ended.load(); }));
    sending.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->error_code(), ErrorCode::timed_out);
}

}  // namespace
}  // namespace ondira
