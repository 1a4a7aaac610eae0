// One step over a received stream's buffers (hashing them, writing them) on
// a helper thread, so that it overlaps receiving and decrypting instead of
// following them. Buffers are handed over, not copied, and recycled rather
// than freed; the step may hand a buffer on to the next pipeline, which
// gives another one back in its place.
//
// The queue is deep enough to ride out a scheduler time slice: on two cores
// the connection thread, the helpers and the sending process take turns, and
// a shallow queue makes the threads wake each other for every frame. Memory
// stays bounded whatever the file size and the number of receptions: a
// pipeline always may hold MIN_DEPTH buffers (queued or kept for reuse), and
// more only while all pipelines of the process together hold fewer than
// PROCESS_BUFFERS, so many receptions at once fall back to short queues
// instead of multiplying the deep one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ondira {

class BufferPipeline {
public:
    static constexpr std::size_t MIN_DEPTH = 4;
    static constexpr std::size_t MAX_DEPTH = 16;
    static constexpr std::size_t PROCESS_BUFFERS = 48;
    // A sleeping helper is woken for a batch, not for every buffer: the
    // step outruns receiving, so waking it per buffer makes it sleep again
    // at once.
    static constexpr std::size_t WAKE_BATCH = 4;
    static_assert(WAKE_BATCH <= MIN_DEPTH, "a feeder never waits on a sleeping helper");

    // Below this many bytes starting and joining the helper costs more than
    // the overlap gains: a small file's step runs on the caller's thread.
    static constexpr std::uint64_t HELPER_FROM_BYTES = 1u << 20;

    // The step over the bytes of `piece` from `from` on; it may leave
    // another buffer in `piece`.
    using Step = std::function<void(std::vector<std::uint8_t>& piece, std::size_t from)>;

    // `expected_bytes`: how many bytes will be fed.
    BufferPipeline(std::uint64_t expected_bytes, Step step);
    ~BufferPipeline();  // abandons whatever is still queued
    BufferPipeline(const BufferPipeline&) = delete;
    BufferPipeline& operator=(const BufferPipeline&) = delete;

    // Takes the bytes of `buffer` from `from` on (a frame's leading type
    // byte is not the file's) and leaves in their place an empty buffer
    // (possibly one handed over earlier) to fill next. Waits while the
    // queue is full.
    void feed(std::vector<std::uint8_t>& buffer, std::size_t from = 0);
    // Waits until the step has run over everything fed so far; nothing may
    // be fed after.
    void finish();

    // Buffers held (queued or kept for reuse) by all pipelines of the process.
    static std::size_t buffers_held();

private:
    void run();
    void stop(bool abandon);
    // Both called with mutex_ held.
    bool may_hold_another() const;
    bool has_room() const;

    Step step_;
    std::mutex mutex_;
    std::condition_variable work_ready_;  // the helper waits on it
    std::condition_variable room_ready_;  // feed waits on it
    // Each buffer with where its bytes for the step start.
    std::deque<std::pair<std::vector<std::uint8_t>, std::size_t>> queued_;
    std::vector<std::vector<std::uint8_t>> spare_;
    bool helper_waiting_ = false;
    bool feeder_waiting_ = false;
    bool closing_ = false;
    bool abandoned_ = false;
    std::thread worker_;  // not running when it could not be started: feed runs the step inline
};

}  // namespace ondira
