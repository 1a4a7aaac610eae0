/*
 * Takes a whole-file flock(2) lock and ties it to one open descriptor, so that closing the
 * descriptor on destruction or move assignment ends the lock.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket.h"

namespace ondira {

FileLock::~FileLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing lets the lock go
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
    if (this != &o) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = o.handle_;
        o.handle_ = -1;
    }
    return *this;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(ErrorCode::unspecified, os_error_text(errno), errno);
    // Owned before the wait, so that a failing flock closes the descriptor on return. A signal
    // only restarts the wait.
    FileLock lock(fd);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return fail(ErrorCode::unspecified, os_error_text(errno), errno);
    }
    return lock;
}

}  // namespace ondira
