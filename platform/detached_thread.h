// A thread that runs on its own, nobody waiting for its end. std::thread's
// detach() is called here only while the thread is sure to be running: with
// mingw-w64's winpthreads, detaching a thread that has already ended races
// with that thread's own clean-up, and under wine a later thread or wait in
// the process then sometimes never wakes (a command's reply or a pool's job
// seen waiting for good).
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace ondira {

// Like std::thread(body).detach(), and throws std::system_error as it does
// when no thread can be made (body has not run then).
template <typename Body>
void start_detached(Body body) {
    auto detached = std::make_shared<std::atomic<bool>>(false);
    std::thread([detached, body = std::move(body)]() mutable {
        while (!detached->load(std::memory_order_acquire)) std::this_thread::yield();
        body();
    }).detach();
    detached->store(true, std::memory_order_release);
}

}  // namespace ondira
