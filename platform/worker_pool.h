// Threads for short jobs that come one after another: a send per file, a
// connection per received file. A thread whose job is over waits a while
// for the next one instead of ending, so a batch of small files does not
// make and tear down a thread (its stack, its start and its end) per file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ondira {

inline constexpr std::chrono::milliseconds WORKER_IDLE_KEEP{10000};
inline constexpr std::size_t WORKER_IDLE_MOST = 16;

class WorkerPool {
public:
    // A thread left without a job for `keep_idle` ends; at most `most_idle`
    // wait at once, any further one ends as soon as its job is over.
    explicit WorkerPool(std::chrono::milliseconds keep_idle = WORKER_IDLE_KEEP,
                        std::size_t most_idle = WORKER_IDLE_MOST);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Waiting threads end at once; a job under way runs to its end.
    ~WorkerPool();

    // Runs `job` on a waiting thread, or on a new one when none waits. Like
    // std::thread, throws std::system_error when no thread can be made; the
    // job has not run then.
    void run(std::function<void()> job);

    // Threads waiting for a job now.
    std::size_t idle() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable job_ready;
        std::deque<std::function<void()>> jobs;  // each already promised to a waiting thread
        std::size_t idle = 0;                    // waiting and not yet promised a job
        std::chrono::milliseconds keep_idle;
        std::size_t most_idle;
        bool closed = false;
    };
    static void work(const std::shared_ptr<Shared>& shared, std::function<void()> job);

    // Held by every thread too, so the pool may go first.
    std::shared_ptr<Shared> shared_;
};

// The process's pool, shared by the senders and the receiver's connections.
WorkerPool& worker_pool();

}  // namespace ondira
