#include "store/coalesced_writer.h"

#include <algorithm>
#include <system_error>

namespace ondira {

CoalescedWriter::CoalescedWriter(std::function<void()> write, Clock::duration gap, Now now)
    : write_(std::move(write)), gap_(gap), now_(std::move(now)) {}

CoalescedWriter::~CoalescedWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    flush();
}

bool CoalescedWriter::due(Clock::time_point now) const { return !last_write_ || now - *last_write_ >= gap_; }

void CoalescedWriter::write_now(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    pending_ = false;  // a change from here on asks for another write
    last_write_ = now_();
    ++writes_;
    lock.unlock();
    try {
        write_();
    } catch (...) {
        // Best effort, like every store write: the value stays in memory.
    }
    lock.lock();
    writing_ = false;
    cv_.notify_all();
}

void CoalescedWriter::changed() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A change already pending is being timed by the thread, which writes
    // this one with it: waking it for every change of a batch (one per
    // received or sent file) only made it wait again.
    const bool was_pending = pending_;
    pending_ = true;
    if (!writing_ && due(now_())) {
        write_now(lock);
        return;
    }
    if (!thread_.joinable() && !stopping_) {
        try {
            thread_ = std::thread(&CoalescedWriter::run, this);
        } catch (const std::system_error&) {
            // No thread to wait with: write now rather than lose the change.
            cv_.wait(lock, [&] { return !writing_; });
            if (pending_) write_now(lock);
            return;
        }
    }
    if (!was_pending) cv_.notify_all();
}

void CoalescedWriter::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A write already running may have read the value before the last change.
    cv_.wait(lock, [&] { return !writing_; });
    if (pending_) write_now(lock);
}

void CoalescedWriter::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
}

void CoalescedWriter::settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return !writing_ && !(pending_ && due(now_())); });
}

std::uint64_t CoalescedWriter::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

void CoalescedWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!pending_ || writing_) {
            cv_.wait(lock);
            continue;
        }
        const Clock::time_point now = now_();
        if (due(now)) {
            write_now(lock);
            continue;
        }
        // Never longer than one gap, so a clock other than the real one is
        // read again even when nobody wakes this thread.
        cv_.wait_for(lock, std::min<Clock::duration>(*last_write_ + gap_ - now, gap_));
    }
}

}  // namespace ondira
