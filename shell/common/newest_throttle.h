// Passing on the newest of a stream of values no more often than once per
// interval: values that arrive meanwhile replace one another, and the last
// one is always passed on once the interval has run out. Used for events
// that carry a whole state (the device list), where only the newest matters
// and a peer could otherwise make them arrive many times a second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ondira {

// Both shells pass the device list on at most four times a second.
inline constexpr std::chrono::milliseconds DEVICE_EVENT_INTERVAL{250};

class NewestThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // `deliver` runs on the throttle's own thread, one value at a time.
    NewestThrottle(Clock::duration interval, std::function<void(std::string)> deliver);
    // Drops a value still waiting for its turn.
    ~NewestThrottle();
    NewestThrottle(const NewestThrottle&) = delete;
    NewestThrottle& operator=(const NewestThrottle&) = delete;

    void submit(std::string value);

private:
    void run();

    const Clock::duration interval_;
    const std::function<void(std::string)> deliver_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> pending_;
    std::optional<Clock::time_point> last_delivery_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace ondira
