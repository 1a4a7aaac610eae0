#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "transfer/disk/digest_pipeline.h"
#include "transfer/engine_support.h"

namespace ondira {
namespace {

// Fed in pieces, on the helper (a large stream) or inline (a small one),
// with or without a leading byte that is not the content's (a frame's type).
TEST(DigestPipeline, MatchesTheDigestOfTheWholeStream) {
    auto content = test::pattern_bytes(3 * CHUNK_SIZE + 12345);
    for (const std::uint64_t expected : {std::uint64_t{DigestPipeline::HELPER_FROM_BYTES}, std::uint64_t{10}}) {
        for (const std::size_t from : {std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE(std::to_string(expected) + " expected, from " + std::to_string(from));
            DigestPipeline digest(expected);
            std::vector<std::uint8_t> buffer;
            std::size_t at = 0, step = 1;
            while (at < content.size()) {
                std::size_t n = std::min(step, content.size() - at);
                buffer.assign(from, 0xee);
                buffer.insert(buffer.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
                              content.begin() + static_cast<std::ptrdiff_t>(at + n));
                digest.feed(buffer, from);
                EXPECT_TRUE(buffer.empty());
                at += n;
                step = step * 3 + 1;  // 1, 4, 13, ... up past a chunk
            }
            EXPECT_EQ(digest.finish_hex(), sha256_hex(content));
        }
    }
    EXPECT_EQ(DigestPipeline().finish_hex(), sha256_hex({}));
}

TEST(DigestPipeline, AbandoningWithWorkQueuedEndsPromptly) {
    for (int i = 0; i < 20; ++i) {
        DigestPipeline digest;
        std::vector<std::uint8_t> buffer;
        for (int k = 0; k < 6; ++k) {
            buffer.assign(CHUNK_SIZE, static_cast<std::uint8_t>(k));
            digest.feed(buffer);
        }
    }  // destroyed without finish_hex
}

// Many receptions at once share one budget of buffers: every digest stays
// right, the budget holds (give or take one buffer per pipeline checking at
// the same moment), and every buffer is given back when the pipelines end,
// whether they finished or were abandoned.
TEST(DigestPipeline, ManyAtOnceShareABoundedBudgetAndGiveItBack) {
    constexpr int PIPELINES = 24;
    const auto content = test::pattern_bytes(40 * CHUNK_SIZE + 99);
    const std::string expected = sha256_hex(content);
    std::atomic<std::size_t> most_held{0};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < PIPELINES; ++p) {
        threads.emplace_back([&, p] {
            DigestPipeline digest;
            std::vector<std::uint8_t> buffer;
            const std::size_t end = p % 3 == 0 ? content.size() / 2 : content.size();
            for (std::size_t at = 0; at < end; at += CHUNK_SIZE) {
                const std::size_t n = std::min(CHUNK_SIZE, end - at);
                buffer.assign(content.begin() + static_cast<std::ptrdiff_t>(at),
                              content.begin() + static_cast<std::ptrdiff_t>(at + n));
                digest.feed(buffer);
                std::size_t held = DigestPipeline::buffers_held(), seen = most_held.load();
                while (held > seen && !most_held.compare_exchange_weak(seen, held)) {}
            }
            if (end == content.size() && digest.finish_hex() == expected) ++right;
        });  // every third is abandoned halfway
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(right.load(), PIPELINES - (PIPELINES + 2) / 3);
    EXPECT_LE(most_held.load(), DigestPipeline::PROCESS_BUFFERS + PIPELINES * (DigestPipeline::MIN_DEPTH + 1));
    EXPECT_EQ(DigestPipeline::buffers_held(), 0u);
}

}  // namespace
}  // namespace ondira
