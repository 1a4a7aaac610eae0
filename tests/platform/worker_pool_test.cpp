// The pool's threads: reused while they wait, ended after their time, and
// every job run exactly once however the jobs and the waiting threads meet.
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ondira {
namespace {

using namespace std::chrono_literals;

// Counts finished jobs and the threads they ran on.
struct Tally {
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    std::set<std::thread::id> threads;

    void note() {
        std::lock_guard<std::mutex> lock(mutex);
        ++done;
        threads.insert(std::this_thread::get_id());
        changed.notify_all();
    }
    void wait_for_done(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return done >= n; });
    }
};

// Polls a condition that a worker thread makes true after its job (it goes
// back to waiting once the job's last line has run).
template <typename F>
void wait_until(F ready) {
    while (!ready()) std::this_thread::sleep_for(1ms);
}

TEST(WorkerPool, JobsOneAfterAnotherShareOneThread) {
    WorkerPool pool(60s, 4);
    Tally tally;
    for (int i = 0; i < 20; ++i) {
        pool.run([&] { tally.note(); });
        tally.wait_for_done(i + 1);
        wait_until([&] { return pool.idle() == 1; });
    }
    EXPECT_EQ(tally.threads.size(), 1u);
}

TEST(WorkerPool, ManyJobsAtOnceAllRunOnceAndAtMostTheLimitWaitAfterwards) {
    WorkerPool pool(60s, 3);
    Tally tally;
    std::atomic<int> runs{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                pool.run([&] {
                    runs.fetch_add(1);
                    tally.note();
                });
        });
    }
    for (auto& t : callers) t.join();
    tally.wait_for_done(200);
    EXPECT_EQ(runs.load(), 200);
    wait_until([&] { return pool.idle() > 0; });
    EXPECT_LE(pool.idle(), 3u);
}

TEST(WorkerPool, AWaitingThreadEndsAfterItsTimeAndTheNextJobStillRuns) {
    WorkerPool pool(1ms, 4);
    Tally tally;
    pool.run([&] { tally.note(); });
    tally.wait_for_done(1);
    wait_until([&] { return pool.idle() == 0; });
    // Whether the first thread is still there or not, the job finds one.
    pool.run([&] { tally.note(); });
    tally.wait_for_done(2);
    EXPECT_EQ(tally.done, 2);
}

TEST(WorkerPool, AJobLetsGoOfWhatItHoldsOnceItIsOver) {
    WorkerPool pool(60s, 4);
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    Tally tally;
    pool.run([held = std::move(held), &tally] { tally.note(); });
    tally.wait_for_done(1);
    wait_until([&] { return pool.idle() == 1; });
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ondira
