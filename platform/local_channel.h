// A channel between processes of one user on this computer, for tiny
// requests (the window asked by its second start to come forward). On POSIX
// (local_channel_posix.cpp) a Unix socket in a folder that only the user may
// enter (0700, owned by them), each side checking that the other runs as the
// same user. On Windows (local_channel_win.cpp) there is none yet: opening
// fails and asking finds nobody, so callers act as when nothing answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ondira {

// The limits a listener holds every connection to, so that no local process
// can hold it up or flood it.
struct LocalRequestLimits {
    std::size_t max_request_bytes = 16;
    std::chrono::milliseconds wait{1000};
};

class LocalListener {
public:
    LocalListener() = default;
    ~LocalListener();
    LocalListener(LocalListener&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
    LocalListener& operator=(LocalListener&& o) noexcept;
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Listens on `name` inside `folder`, creating the folder (owner only)
    // and replacing whatever an earlier listener left there. Fails when the
    // folder is not a private folder of this user.
    static Result<LocalListener> open(const std::filesystem::path& folder, std::string_view name);

    // Waits for the next connection and serves it alone: a request of at
    // most `limits.max_request_bytes`, read up to its first line break
    // within `limits.wait`, then what `answer` makes of it, written back
    // without waiting. A connection from another user, too slow or too long
    // is closed unanswered. Fails only when no connection can be taken.
    Status serve_one(const LocalRequestLimits& limits, const std::function<std::string(std::string_view)>& answer);

private:
    explicit LocalListener(std::intptr_t handle) : handle_(handle) {}
    // A descriptor (POSIX); on Windows, where a named pipe would go.
    std::intptr_t handle_ = -1;
};

// Sends `request` to the listener on `name` in `folder` and returns its
// answer (at most `max_answer_bytes`, up to its first line break), all
// within `wait`. Fails (not_found) when nobody of this user listens there.
Result<std::string> ask_local(const std::filesystem::path& folder, std::string_view name, std::string_view request,
                              std::size_t max_answer_bytes, std::chrono::milliseconds wait);

}  // namespace ondira
