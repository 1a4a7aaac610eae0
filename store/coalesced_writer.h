// Paces the durable writes of a store kept in memory. A change after a quiet
// spell is written at once, on the caller's thread; changes that follow within
// `gap` of that write are gathered into one write made by a background thread
// when the gap has passed. So a burst of completions costs about one write per
// gap, the file lags the memory by at most one gap, and a lone change is on
// disk when the call that made it returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ondira {

class CoalescedWriter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // `write` stores the newest value; it is never run twice at once. `now`
    // replaces the clock in tests; the background thread then re-reads it at
    // least once per gap and whenever `wake` is called.
    explicit CoalescedWriter(std::function<void()> write, Clock::duration gap = std::chrono::seconds(1),
                             Now now = &Clock::now);
    // Writes what is pending, then stops the background thread.
    ~CoalescedWriter();
    CoalescedWriter(const CoalescedWriter&) = delete;
    CoalescedWriter& operator=(const CoalescedWriter&) = delete;

    // Call after each change of the value in memory.
    void changed();
    // Every change made before the call is written (or its write was tried)
    // when this returns: for exit, and before the store moves elsewhere.
    void flush();

    // For tests with their own clock: re-read it now, and wait until no write
    // is due at its time and none is running.
    void wake();
    void settle();
    std::uint64_t writes() const;

private:
    bool due(Clock::time_point now) const;
    void write_now(std::unique_lock<std::mutex>& lock);
    void run();

    std::function<void()> write_;
    const Clock::duration gap_;
    const Now now_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
    bool writing_ = false;
    bool stopping_ = false;
    std::optional<Clock::time_point> last_write_;
    std::uint64_t writes_ = 0;
    std::thread thread_;  // started by the first change that has to wait
};

}  // namespace ondira
