// A value that is only ever touched under its own mutex. Callers pass a
// function that sees the value for the duration of one short in-memory
// operation; the lock can never be held across I/O by accident because the
// value is not reachable outside `with`.
#pragma once

#include <mutex>
#include <utility>

namespace ondira {

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T initial) : value_(std::move(initial)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::forward<F>(f)(value_);
    }

    // A copy of the value, taken under the lock.
    T snapshot() {
        std::lock_guard<std::mutex> guard(mutex_);
        return value_;
    }

    void set(T v) {
        std::lock_guard<std::mutex> guard(mutex_);
        value_ = std::move(v);
    }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace ondira
