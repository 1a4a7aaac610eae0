#include "platform/worker_pool.h"

#include <utility>

#include "platform/detached_thread.h"

namespace ondira {

WorkerPool::WorkerPool(std::chrono::milliseconds keep_idle, std::size_t most_idle)
    : shared_(std::make_shared<Shared>()) {
    shared_->keep_idle = keep_idle;
    shared_->most_idle = most_idle;
}

WorkerPool::~WorkerPool() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closed = true;
    shared_->job_ready.notify_all();
}

void WorkerPool::run(std::function<void()> job) {
    {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        if (shared_->idle > 0) {
            --shared_->idle;
            shared_->jobs.push_back(std::move(job));
            // Woken after the lock is let go, or it would wake only to wait
            // for the lock.
            lock.unlock();
            shared_->job_ready.notify_one();
            return;
        }
    }
    start_detached([shared = shared_, job = std::move(job)]() mutable { work(shared, std::move(job)); });
}

std::size_t WorkerPool::idle() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->idle;
}

void WorkerPool::work(const std::shared_ptr<Shared>& shared, std::function<void()> job) {
    for (;;) {
        job();
        // What the job holds (a socket, the application's handles) goes
        // with it, not when the next job comes.
        job = nullptr;
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (shared->closed || shared->idle >= shared->most_idle) return;
        ++shared->idle;
        // A job pushed before the time is up is this thread's or another
        // waiting one's; whichever takes it, the count of the waiting ones
        // was lowered when it was promised.
        const bool given = shared->job_ready.wait_for(lock, shared->keep_idle,
                                                      [&] { return !shared->jobs.empty() || shared->closed; });
        if (!given || shared->jobs.empty()) {
            --shared->idle;
            return;
        }
        job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
    }
}

WorkerPool& worker_pool() {
    // Never destroyed: detached workers may still run at exit.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

}  // namespace ondira
