#include "platform/file_lock.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/socket.h"

namespace ondira {

// The descriptor is the C runtime's, over a handle locked with LockFileEx;
// closing it lets the lock go.
FileLock::~FileLock() {
    if (fd_ >= 0) ::_close(fd_);
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::_close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const int err = static_cast<int>(::GetLastError());
        return fail(ErrorCode::unspecified, os_error_text(err), err);
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR);
    if (fd < 0) {
        ::CloseHandle(h);
        return fail(ErrorCode::unspecified, "descripteur indisponible");
    }
    FileLock lock(fd);
    OVERLAPPED whole{};
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        const int err = static_cast<int>(::GetLastError());
        return fail(ErrorCode::unspecified, os_error_text(err), err);
    }
    return lock;
}

}  // namespace ondira
