/*
 * Terminal queries and blocking input on plain descriptors; wait_input sleeps in poll with no
 * time-out, so only input, a wake-up or an error ends it.
 */
#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace ondira {

void prepare_standard_streams() {}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

void discard_pending_input(int fd) {
    if (::isatty(fd) == 1) (void)::tcflush(fd, TCIFLUSH);
}

std::optional<int> terminal_width(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return std::nullopt;
}

InputWait wait_input(int fd, const Waker* waker) {
    const bool wakable = waker != nullptr && waker->valid();
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakable ? waker->native() : -1, POLLIN, 0}};
        if (::poll(fds, wakable ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return InputWait::failed;
        }
        // Looked at before the input, so a wake-up wins when both are ready in one pass.
        if (wakable && (fds[1].revents & POLLIN)) return InputWait::woken;
        // A closed pipe may report only POLLHUP; counting it as ready lets the next read return 0,
        // the end.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return InputWait::ready;
    }
}

long read_input(int fd, void* buf, std::size_t len) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

}  // namespace ondira
