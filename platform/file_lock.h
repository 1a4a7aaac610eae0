// An exclusive lock that several processes take on one file, for a
// read-modify-write of a store they share (the window, a receiver and
// `ondira trusted` can all change the same list). Advisory: only those who
// take it are held back. flock(2) here, LockFileEx on Windows.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace ondira {

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
    FileLock& operator=(FileLock&& o) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens (creating it, mode 0600) `path` and waits until this process
    // holds it alone. The lock goes with the object, or with the process.
    static Result<FileLock> acquire(const std::filesystem::path& path);

private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    // A descriptor (POSIX, file_lock_posix.cpp) or a HANDLE (file_lock_win.cpp).
    std::intptr_t handle_ = -1;
};

}  // namespace ondira
