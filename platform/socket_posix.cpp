// The POSIX half of platform/socket.h: errno and its texts, descriptors
// opened close-on-exec, the wait for a connection through poll, a socket
// pair as the waker, and POLLRDHUP for the peer's hang-up.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/socket.h"
#include "platform/socket_system.h"

namespace ondira {

int last_socket_error() { return errno; }

std::string os_error_words(int err) {
    // The returned string is built before buf goes out of scope, so a message held in buf is
    // copied in time.
    char buf[256];
    // GNU strerror_r returns the message (possibly not in buf).
    return strerror_r(err, buf, sizeof buf);
}

Error os_failure(int err) {
    ErrorCode code = ErrorCode::unspecified;
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: code = ErrorCode::no_space; break;
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN: code = ErrorCode::unreachable; break;
        case ETIMEDOUT:
        // A blocking socket whose SO_RCVTIMEO or SO_SNDTIMEO runs out reports EAGAIN, not
        // ETIMEDOUT, so both count as a time-out.
        case EAGAIN: code = ErrorCode::timed_out; break;
        case EPIPE:
        case ECONNRESET:
        case ECONNABORTED: code = ErrorCode::network_lost; break;
        case ENOENT: code = ErrorCode::not_found; break;
        case EEXIST: code = ErrorCode::already_exists; break;
        default: break;
    }
    return fail(code, os_error_text(err), err);
}

// SOCK_CLOEXEC takes effect with the creation itself; a separate fcntl would leave a moment in
// which another thread's fork and exec could inherit the descriptor.
NativeSocket open_native_socket(int type, int protocol) { return ::socket(AF_INET, type | SOCK_CLOEXEC, protocol); }

Status set_blocking(NativeSocket s, bool blocking) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK changes.
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) != 0)
        return os_failure(errno);
    return {};
}

Status set_socket_timeout(NativeSocket s, int option, std::chrono::milliseconds t) {
    timeval tv{};
    // Split so that tv_usec stays below one million: 1500 ms gives 1 s and 500000 us. Zero gives
    // an empty timeval, which the system takes as no time-out.
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    if (!set_option(s, SOL_SOCKET, option, tv)) return os_failure(errno);
    return {};
}

void Socket::close() {
    if (socket_ != NO_SOCKET) {
        ::close(socket_);
        // Makes a second close, or the destructor after it, do nothing; the system may already
        // have given the same number to another descriptor.
        socket_ = NO_SOCKET;
    }
    read_timeout_.reset();
}

Result<std::size_t> Socket::send_ready(const void* data, std::size_t len, std::chrono::milliseconds wait) {
    // Waits at most once: the first full buffer leads to poll, the second returns 0. An
    // interrupted send is repeated without using up that wait, while an interrupted poll counts as
    // the wait.
    for (bool waited = false;;) {
        const ssize_t n = ::send(socket_, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return os_failure(errno);
        if (waited) return std::size_t{0};
        pollfd p{socket_, POLLOUT, 0};
        // A negative time-out would make poll wait for ever, hence the floor of 0. The result is
        // not examined for room, since the next send finds that out.
        if (::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0))) < 0 &&
            errno != EINTR)
            return os_failure(errno);
        waited = true;
    }
}

Status connect_within(NativeSocket s, const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout) {
    // connect on a blocking socket would wait as long as the system likes; non-blocking, it
    // returns at once and poll can bound the wait.
    TRY(set_blocking(s, false));
    int rc = ::connect(s, address, length);
    if (rc != 0 && errno != EINPROGRESS) return os_failure(errno);
    if (rc != 0) {
        // The deadline is fixed once, so a signal does not restart the time: with 5000 ms allowed
        // and a signal after 2000, the next poll gets about 3000.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return os_failure(ETIMEDOUT);
            pollfd p{s, POLLOUT, 0};
            int pr = ::poll(&p, 1, static_cast<int>(left.count()));
            if (pr < 0 && errno == EINTR) continue;
            if (pr < 0) return os_failure(errno);
            if (pr == 0) return os_failure(ETIMEDOUT);
            break;
        }
        // poll also reports a failed connection as writable; SO_ERROR tells whether it was made,
        // with 0 for success.
        int err = 0;
        socklen_t el = sizeof err;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el) != 0) return os_failure(errno);
        if (err != 0) return os_failure(err);
    }
    return set_blocking(s, true);
}

Result<Socket> accept_connection(const Socket& listener) {
    for (;;) {
        // On Linux an accepted descriptor does not take close-on-exec from its listener, so it is
        // asked for here.
        int fd = ::accept4(listener.native(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        if (errno == EINTR) continue;
        return os_failure(errno);
    }
}

Waker::Waker() {
    int pair[2];
    // With both ends non-blocking, neither a send into a full queue nor a read from an empty one
    // can hold up a thread. On failure both members stay empty and valid() is false.
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0) {
        read_ = Socket(pair[0]);
        write_ = Socket(pair[1]);
    }
}

WaitOutcome wait_hangup(const Socket& socket, const Waker* waker, std::chrono::milliseconds timeout) {
    // Only the hang-up is watched, not readability: bytes a peer sends out of
    // turn are not a reason to spin.
    for (;;) {
        short revents = 0;
        const auto start = std::chrono::steady_clock::now();
        WaitOutcome outcome = wait_for(socket.native(), POLLRDHUP, waker, timeout, revents);
        // poll reports POLLHUP and POLLERR without being asked, so a reset ends the wait too.
        if (outcome != WaitOutcome::ready || (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return outcome;
        // wait_for takes a duration, not a deadline, so each round's time is deducted: 1000 ms
        // with 300 spent leaves 700.
        timeout -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (timeout.count() <= 0) return WaitOutcome::timed_out;
    }
}

}  // namespace ondira
