/*
 * Feeds a DigestPipeline in pieces of growing size and checks its digest against sha256_hex over
 * the same bytes, then destroys pipelines that were fed several chunks and never asked for a
 * digest.
 */
#include <gtest/gtest.h>

#include "engine_support.h"
#include "transfer/digest_pipeline.h"

namespace ondira {
namespace {

TEST(DigestPipeline, MatchesTheDigestOfTheWholeStream) {
    auto content = test::pattern_bytes(3 * CHUNK_SIZE + 12345);
    DigestPipeline digest;
    std::vector<std::uint8_t> buffer;
    std::size_t at = 0, step = 1;
    while (at < content.size()) {
        std::size_t n = std::min(step, content.size() - at);
        buffer.assign(content.begin() + static_cast<std::ptrdiff_t>(at),
                      content.begin() + static_cast<std::ptrdiff_t>(at + n));
        digest.feed(buffer);
        // feed leaves the buffer empty, so each round has to fill it again with assign.
        EXPECT_TRUE(buffer.empty());
        at += n;
        step = step * 3 + 1;  // 1, 4, 13, ... up past a chunk
    }
    EXPECT_EQ(digest.finish_hex(), sha256_hex(content));
    // A pipeline that was never fed has to finish too, with the digest of no input.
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

}  // namespace
}  // namespace ondira
