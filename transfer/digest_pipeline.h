// SHA-256 of a received stream on a helper thread, so that hashing overlaps
// receiving, decrypting and writing instead of following them. Buffers are
// handed over, not copied, and at most DEPTH of them wait at any time, so
// memory stays bounded whatever the file size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfer/session.h"

namespace ondira {

class DigestPipeline {
public:
    static constexpr std::size_t DEPTH = 4;

    DigestPipeline();
    ~DigestPipeline();  // abandons whatever is still queued
    DigestPipeline(const DigestPipeline&) = delete;
    DigestPipeline& operator=(const DigestPipeline&) = delete;

    // Takes the bytes of `buffer` for the digest and leaves in their place an
    // empty buffer (possibly one handed over earlier) to fill next. Waits
    // while DEPTH buffers are already queued.
    void feed(std::vector<std::uint8_t>& buffer);
    // Waits for everything fed so far, then gives the 64 lowercase hex digits.
    std::string finish_hex();

private:
    void run();
    void stop(bool abandon);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> queued_;
    std::vector<std::vector<std::uint8_t>> spare_;
    bool closing_ = false;
    bool abandoned_ = false;
    Sha256 digest_;   // touched only by the helper thread until it is joined
    std::thread worker_;  // not running when it could not be started: feed hashes inline
};

}  // namespace ondira
