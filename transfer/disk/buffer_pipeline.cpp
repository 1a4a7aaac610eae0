#include "transfer/disk/buffer_pipeline.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace ondira {

namespace {

std::atomic<std::size_t> process_buffers{0};

}  // namespace

std::size_t BufferPipeline::buffers_held() { return process_buffers.load(); }

BufferPipeline::BufferPipeline(std::uint64_t expected_bytes, Step step) : step_(std::move(step)) {
    if (expected_bytes < HELPER_FROM_BYTES) return;  // feed() runs the step inline
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to spare: feed() runs the step on the caller's thread.
    }
}

BufferPipeline::~BufferPipeline() {
    stop(true);
    process_buffers.fetch_sub(queued_.size() + spare_.size());
}

bool BufferPipeline::may_hold_another() const {
    return queued_.size() + spare_.size() < MIN_DEPTH ||
           process_buffers.load(std::memory_order_relaxed) < PROCESS_BUFFERS;
}

bool BufferPipeline::has_room() const {
    if (queued_.size() < MIN_DEPTH) return true;
    return queued_.size() < MAX_DEPTH && may_hold_another();
}

void BufferPipeline::feed(std::vector<std::uint8_t>& buffer, std::size_t from) {
    from = std::min(from, buffer.size());
    if (!worker_.joinable()) {
        step_(buffer, from);
        buffer.clear();
        return;
    }
    std::vector<std::uint8_t> next;
    bool wake_helper = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!has_room()) {
            // Another pipeline may give buffers back without telling this
            // one; this queue holds at least a batch, so our own helper is
            // awake and will.
            feeder_waiting_ = true;
            room_ready_.wait(lock, [&] { return has_room(); });
            feeder_waiting_ = false;
        }
        queued_.emplace_back(std::move(buffer), from);
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        } else {
            process_buffers.fetch_add(1, std::memory_order_relaxed);
        }
        wake_helper = helper_waiting_ && queued_.size() >= WAKE_BATCH;
    }
    // Only a sleeping helper needs a signal, and only for a whole batch:
    // every other feed costs no system call and no switch.
    if (wake_helper) work_ready_.notify_one();
    buffer = std::move(next);
    buffer.clear();
}

void BufferPipeline::finish() { stop(false); }

void BufferPipeline::stop(bool abandon) {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        abandoned_ = abandon;
    }
    work_ready_.notify_one();
    worker_.join();
}

void BufferPipeline::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (queued_.empty() && !closing_) {
            helper_waiting_ = true;
            work_ready_.wait(lock, [&] { return queued_.size() >= WAKE_BATCH || closing_; });
            helper_waiting_ = false;
        }
        if (abandoned_ || queued_.empty()) return;
        auto [piece, from] = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();

        step_(piece, from);

        lock.lock();
        // Kept for the next feed rather than freed: a freed 64 KiB block in a
        // per-thread heap would stay resident and the next one would fault in
        // fresh pages.
        if (may_hold_another()) {
            spare_.push_back(std::move(piece));
        } else {
            process_buffers.fetch_sub(1, std::memory_order_relaxed);
            lock.unlock();
            std::vector<std::uint8_t>().swap(piece);
            lock.lock();
        }
        // A waiting feeder is woken once the queue is half drained, so the
        // two threads trade many buffers per switch instead of one.
        if (feeder_waiting_ && (queued_.size() <= MAX_DEPTH / 2 || queued_.size() < MIN_DEPTH)) {
            room_ready_.notify_one();
        }
    }
}

}  // namespace ondira
