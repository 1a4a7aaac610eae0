#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ondira {

int last_socket_error() { return errno; }

std::string os_error_words(int err) {
    char buf[256];
    // GNU strerror_r returns the message (possibly not in buf).
    return strerror_r(err, buf, sizeof buf);
}

std::string os_error_text(int err) { return os_error_words(err) + " (os error " + std::to_string(err) + ")"; }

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

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        close();
        socket_ = o.socket_;
        read_timeout_ = o.read_timeout_;
        o.socket_ = NO_SOCKET;
    }
    return *this;
}

void Socket::close() {
    if (socket_ != NO_SOCKET) {
        ::close(socket_);
        socket_ = NO_SOCKET;
    }
    read_timeout_.reset();
}

Result<std::size_t> Socket::send_some(const void* data, std::size_t len) {
    for (;;) {
        ssize_t n = ::send(socket_, data, len, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return os_failure(errno);
    }
}

Result<std::size_t> Socket::send_ready(const void* data, std::size_t len, std::chrono::milliseconds wait) {
    for (bool waited = false;;) {
        const ssize_t n = ::send(socket_, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return os_failure(errno);
        if (waited) return std::size_t{0};
        pollfd p{socket_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0))) < 0 &&
            errno != EINTR)
            return os_failure(errno);
        waited = true;
    }
}

Result<std::size_t> Socket::recv_some(void* data, std::size_t len) {
    for (;;) {
        ssize_t n = ::recv(socket_, data, len, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return os_failure(errno);
    }
}

static Status set_timeout(int fd, int opt, std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv) != 0) return os_failure(errno);
    return {};
}

Status Socket::set_read_timeout(std::chrono::milliseconds t) {
    if (t == read_timeout_) return {};
    Status set = set_timeout(socket_, SO_RCVTIMEO, t);
    if (set) {
        read_timeout_ = t;
    } else {
        read_timeout_.reset();
    }
    return set;
}
Status Socket::set_write_timeout(std::chrono::milliseconds t) { return set_timeout(socket_, SO_SNDTIMEO, t); }

void Socket::shutdown_write() {
    if (socket_ != NO_SOCKET) ::shutdown(socket_, SHUT_WR);
}

void Socket::shutdown_both() {
    if (socket_ != NO_SOCKET) ::shutdown(socket_, SHUT_RDWR);
}

bool Socket::readable_within(std::chrono::milliseconds wait) const {
    pollfd p{socket_, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

bool Socket::readable_now() const { return readable_within(std::chrono::milliseconds(0)); }

std::string Socket::peer_ip() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&ss);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return {};
    } else if (ss.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
        if (!::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return {};
    } else {
        return {};
    }
    return text;
}

std::uint16_t Socket::local_port() const {
    sockaddr_in in{};
    socklen_t len = sizeof in;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&in), &len) != 0) return 0;
    return ntohs(in.sin_port);
}

static Status connect_with_timeout(int fd, const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return os_failure(errno);
    int rc = ::connect(fd, addr, len);
    if (rc != 0 && errno != EINPROGRESS) return os_failure(errno);
    if (rc != 0) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return os_failure(ETIMEDOUT);
            pollfd p{fd, POLLOUT, 0};
            int pr = ::poll(&p, 1, static_cast<int>(left.count()));
            if (pr < 0 && errno == EINTR) continue;
            if (pr < 0) return os_failure(errno);
            if (pr == 0) return os_failure(ETIMEDOUT);
            break;
        }
        int err = 0;
        socklen_t el = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) return os_failure(errno);
        if (err != 0) return os_failure(err);
    }
    if (::fcntl(fd, F_SETFL, flags) != 0) return os_failure(errno);
    return {};
}

Result<Socket> connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || res == nullptr) {
        if (res) ::freeaddrinfo(res);
        return fail("adresse du destinataire invalide");
    }
    Socket s(::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) {
        int e = errno;
        ::freeaddrinfo(res);
        return os_failure(e);
    }
    Status st = connect_with_timeout(s.native(), res->ai_addr, res->ai_addrlen, timeout);
    ::freeaddrinfo(res);
    if (!st) return fail(st.failure());
    int one = 1;
    ::setsockopt(s.native(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

Result<Socket> listen_tcp(const std::string& ip, std::uint16_t port, int backlog) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return os_failure(errno);
    int one = 1;
    ::setsockopt(s.native(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return fail("invalid listening address " + ip);
    if (::bind(s.native(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        return fail(err == EADDRINUSE ? ErrorCode::address_in_use : ErrorCode::unspecified, os_error_text(err), err);
    }
    if (::listen(s.native(), backlog) != 0) return os_failure(errno);
    return s;
}

Result<Socket> accept_connection(const Socket& listener) {
    for (;;) {
        int fd = ::accept4(listener.native(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        if (errno == EINTR) continue;
        return os_failure(errno);
    }
}

Waker::Waker() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0) {
        read_ = Socket(pair[0]);
        write_ = Socket(pair[1]);
    }
}

void Waker::wake() const {
    const char byte = 1;
    if (write_.valid()) (void)::send(write_.native(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void Waker::drain() const {
    char drained[64];
    while (read_.valid() && ::recv(read_.native(), drained, sizeof drained, MSG_DONTWAIT) > 0) {}
}

namespace {

// One poll of `socket` for `events` and of the waker, resumed after a signal
// with the time left. `revents` gets what the socket reported.
WaitOutcome wait_for(int socket, short events, const Waker* waker, std::optional<std::chrono::milliseconds> timeout,
                     short& revents) {
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    pollfd fds[2] = {{socket, events, 0}, {waker ? waker->native() : -1, POLLIN, 0}};
    const nfds_t count = (waker && waker->valid()) ? 2 : 1;
    for (;;) {
        int wait = -1;
        if (timeout) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
        }
        const int r = ::poll(fds, count, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return WaitOutcome::failed;
        if (count == 2 && fds[1].revents != 0) return WaitOutcome::woken;
        if (r > 0 && fds[0].revents != 0) {
            revents = fds[0].revents;
            return WaitOutcome::ready;
        }
        if (timeout && std::chrono::steady_clock::now() >= deadline) return WaitOutcome::timed_out;
    }
}

}  // namespace

WaitOutcome wait_readable(NativeSocket socket, const Waker* waker, std::optional<std::chrono::milliseconds> timeout) {
    short revents = 0;
    return wait_for(socket, POLLIN, waker, timeout, revents);
}

WaitOutcome wait_hangup(const Socket& socket, const Waker* waker, std::chrono::milliseconds timeout) {
    // Only the hang-up is watched, not readability: bytes a peer sends out of
    // turn are not a reason to spin.
    for (;;) {
        short revents = 0;
        const auto start = std::chrono::steady_clock::now();
        WaitOutcome outcome = wait_for(socket.native(), POLLRDHUP, waker, timeout, revents);
        if (outcome != WaitOutcome::ready || (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return outcome;
        timeout -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (timeout.count() <= 0) return WaitOutcome::timed_out;
    }
}

}  // namespace ondira
