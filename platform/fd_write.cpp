/*
 * Loops over write(2), moving past what each call took, until nothing is left; empty input
 * succeeds without a call.
 */
#include "platform/fd_write.h"

#include <unistd.h>

#include <cerrno>

namespace ondira {

bool write_fully(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace ondira
