// SHA-256 of a received stream on a helper thread, so that hashing overlaps
// receiving, decrypting and writing instead of following them. Buffers are
// handed over, not copied, and recycled rather than freed.
//
// The queue is deep enough to ride out a scheduler time slice: on two cores
// the connection thread, this helper and the sending process take turns, and
// a shallow queue makes the two receiving threads wake each other for every
// frame. Memory stays bounded whatever the file size and the number of
// receptions: a pipeline always may hold MIN_DEPTH buffers (queued or kept
// for reuse), and more only while all pipelines of the process together hold
// fewer than PROCESS_BUFFERS, so many receptions at once fall back to short
// queues instead of multiplying the deep one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfer/crypto/sha256.h"

namespace ondira {

class DigestPipeline {
public:
    static constexpr std::size_t MIN_DEPTH = 4;
    static constexpr std::size_t MAX_DEPTH = 16;
    static constexpr std::size_t PROCESS_BUFFERS = 48;
    // A sleeping helper is woken for a batch, not for every buffer: hashing
    // outruns receiving, so waking it per buffer makes it sleep again at once.
    static constexpr std::size_t WAKE_BATCH = 4;
    static_assert(WAKE_BATCH <= MIN_DEPTH, "a feeder never waits on a sleeping helper");

    // Below this many bytes starting and joining the helper costs more than
    // the overlap gains: a small file is hashed on the caller's thread.
    static constexpr std::uint64_t HELPER_FROM_BYTES = 1u << 20;

    // `expected_bytes`: how many bytes will be fed.
    explicit DigestPipeline(std::uint64_t expected_bytes = HELPER_FROM_BYTES);
    ~DigestPipeline();  // abandons whatever is still queued
    DigestPipeline(const DigestPipeline&) = delete;
    DigestPipeline& operator=(const DigestPipeline&) = delete;

    // Takes the bytes of `buffer` from `from` on for the digest (a frame's
    // leading type byte is not the file's) and leaves in their place an
    // empty buffer (possibly one handed over earlier) to fill next. Waits
    // while the queue is full.
    void feed(std::vector<std::uint8_t>& buffer, std::size_t from = 0);
    // Waits for everything fed so far, then gives the 64 lowercase hex digits.
    std::string finish_hex();

    // Buffers held (queued or kept for reuse) by all pipelines of the process.
    static std::size_t buffers_held();

private:
    void run();
    void stop(bool abandon);
    // Both called with mutex_ held.
    bool may_hold_another() const;
    bool has_room() const;

    std::mutex mutex_;
    std::condition_variable work_ready_;  // the helper waits on it
    std::condition_variable room_ready_;  // feed waits on it
    // Each buffer with where its bytes for the digest start.
    std::deque<std::pair<std::vector<std::uint8_t>, std::size_t>> queued_;
    std::vector<std::vector<std::uint8_t>> spare_;
    bool helper_waiting_ = false;
    bool feeder_waiting_ = false;
    bool closing_ = false;
    bool abandoned_ = false;
    Sha256 digest_;       // touched only by the helper thread until it is joined
    std::thread worker_;  // not running when it could not be started: feed hashes inline
};

}  // namespace ondira
