/*
 * Submitters overwrite one pending slot under the mutex, and a worker thread empties it, at least
 * one interval after the previous delivery began. Destruction sets the stop flag, then wakes and
 * joins the worker.
 */
#include "shell/common/newest_throttle.h"

namespace ondira {

NewestThrottle::NewestThrottle(Clock::duration interval, std::function<void(std::string)> deliver)
    : interval_(interval), deliver_(std::move(deliver)), thread_([this] { run(); }) {}

NewestThrottle::~NewestThrottle() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void NewestThrottle::submit(std::string value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = std::move(value);
    }
    changed_.notify_one();
}

void NewestThrottle::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || pending_.has_value(); });
        if (stopping_) return;
        if (last_delivery_) {
            const Clock::time_point due = *last_delivery_ + interval_;
            // Only stopping ends this wait early; a newer value just replaces the slot, which is
            // read afterwards.
            if (changed_.wait_until(lock, due, [&] { return stopping_; })) return;
        }
        std::string value = std::move(*pending_);
        pending_.reset();
        last_delivery_ = Clock::now();
        // Unlocked so that submit() need not wait for a slow callback.
        lock.unlock();
        deliver_(std::move(value));
        lock.lock();
    }
}

}  // namespace ondira
