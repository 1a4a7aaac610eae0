// Windows' half of platform/file_lock.h: LockFileEx on the whole file.
#include "platform/file_lock.h"

#include <windows.h>

namespace ondira {

namespace {

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The error code is read before anything else, as building the text could make system calls that
// change it.
Error windows_failure() {
    const DWORD err = ::GetLastError();
    return fail(ErrorCode::unspecified, "Windows error " + std::to_string(err), static_cast<int>(err));
}

}  // namespace

FileLock::~FileLock() {
    // INVALID_HANDLE_VALUE is -1 as an integer, the same value an empty or moved-from lock holds.
    if (handle_ != -1) ::CloseHandle(handle_of(handle_));  // closing lets the lock go
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
    if (this != &o) {
        if (handle_ != -1) ::CloseHandle(handle_of(handle_));
        handle_ = o.handle_;
        o.handle_ = -1;
    }
    return *this;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return windows_failure();
    FileLock lock(reinterpret_cast<std::intptr_t>(h));
    OVERLAPPED whole{};
    // Offset zero with both length halves at their maximum covers the file from its first byte,
    // even while it is empty. Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the other
    // holder.
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return windows_failure();
    return lock;
}

}  // namespace ondira
