// SHA-256 of a received stream on a helper thread (buffer_pipeline.h), so
// that hashing overlaps receiving, decrypting and writing instead of
// following them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/crypto/sha256.h"
#include "transfer/disk/buffer_pipeline.h"

namespace ondira {

class DigestPipeline {
public:
    static constexpr std::size_t MIN_DEPTH = BufferPipeline::MIN_DEPTH;
    static constexpr std::size_t PROCESS_BUFFERS = BufferPipeline::PROCESS_BUFFERS;
    static constexpr std::uint64_t HELPER_FROM_BYTES = BufferPipeline::HELPER_FROM_BYTES;

    // `expected_bytes`: how many bytes will be fed.
    explicit DigestPipeline(std::uint64_t expected_bytes = HELPER_FROM_BYTES);
    DigestPipeline(const DigestPipeline&) = delete;
    DigestPipeline& operator=(const DigestPipeline&) = delete;

    // As BufferPipeline::feed: the bytes from `from` on are taken, an empty
    // buffer is left in their place.
    void feed(std::vector<std::uint8_t>& buffer, std::size_t from = 0) { pipeline_.feed(buffer, from); }
    // Waits for everything fed so far, then gives the 64 lowercase hex digits.
    std::string finish_hex();

    // Buffers held (queued or kept for reuse) by all pipelines of the process.
    static std::size_t buffers_held() { return BufferPipeline::buffers_held(); }

private:
    Sha256 digest_;  // touched only by the helper thread until it is joined
    // Last: its helper is joined before the digest goes.
    BufferPipeline pipeline_;
};

}  // namespace ondira
