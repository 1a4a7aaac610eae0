// What both halves of platform/socket.h share: the calls POSIX sockets and
// Winsock make alike, written once against platform/socket_system.h.
#include "platform/socket.h"

#include <algorithm>
#include <cstdint>

#include "platform/socket_system.h"

namespace ondira {

namespace {

// One call moves at most this much: Winsock counts in int.
int call_length(std::size_t len) { return static_cast<int>(std::min<std::size_t>(len, std::size_t{1} << 30)); }

}  // namespace

// Keeps the number beside the words, in the form "words (os error 111)".
std::string os_error_text(int err) { return os_error_words(err) + " (os error " + std::to_string(err) + ")"; }

Socket& Socket::operator=(Socket&& o) noexcept {
    // Without this test a self-move would close the very socket it is meant to keep.
    if (this != &o) {
        close();
        socket_ = o.socket_;
        // The remembered timeout belongs to the descriptor and moves with it; otherwise
        // set_read_timeout could skip a call that is needed.
        read_timeout_ = o.read_timeout_;
        o.socket_ = NO_SOCKET;
    }
    return *this;
}

// May send less than len, and never more than 1 GiB per call, so a caller with a whole message
// must loop on the returned count.
Result<std::size_t> Socket::send_some(const void* data, std::size_t len) {
    for (;;) {
        const auto n = ::send(system_socket(socket_), static_cast<const char*>(data), call_length(len), SEND_FLAGS);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (last_socket_error() == INTERRUPTED) continue;
        return last_socket_failure();
    }
}

// For a non-zero len on a stream, a result of 0 means the peer has ended its side; it is a
// success, not a failure.
Result<std::size_t> Socket::recv_some(void* data, std::size_t len) {
    for (;;) {
        const auto n = ::recv(system_socket(socket_), static_cast<char*>(data), call_length(len), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (last_socket_error() == INTERRUPTED) continue;
        return last_socket_failure();
    }
}

Status Socket::set_read_timeout(std::chrono::milliseconds t) {
    // Saves a system call when the same timeout is asked for again, as before each read in a loop.
    if (t == read_timeout_) return {};
    Status set = set_socket_timeout(socket_, SO_RCVTIMEO, t);
    if (set) {
        read_timeout_ = t;
    } else {
        // After a failure the timeout in force is unknown; forgetting it makes the next call set
        // it again, even to the same value.
        read_timeout_.reset();
    }
    return set;
}
Status Socket::set_write_timeout(std::chrono::milliseconds t) { return set_socket_timeout(socket_, SO_SNDTIMEO, t); }

// The peer reads end of stream while this side can still receive. The descriptor stays open.
void Socket::shutdown_write() {
    if (socket_ != NO_SOCKET) ::shutdown(system_socket(socket_), SHUT_SENDING);
}

void Socket::shutdown_both() {
    if (socket_ != NO_SOCKET) ::shutdown(system_socket(socket_), SHUT_BOTH_WAYS);
}

bool Socket::readable_within(std::chrono::milliseconds wait) const {
    PollEntry p{system_socket(socket_), POLL_READABLE, 0};
    // The end is fixed once, so an interrupted poll resumes with the time left instead of the full
    // wait.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const int r = poll_entries(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 0x7fffffff)));
        if (r < 0 && last_socket_error() == INTERRUPTED) continue;
        // A hang-up or an error counts as readable, because recv would then return at once and
        // report it.
        return r > 0 && (p.revents & (POLL_READABLE | POLLHUP | POLLERR)) != 0;
    }
}

bool Socket::readable_now() const { return readable_within(std::chrono::milliseconds(0)); }

// Numeric address of the other end, IPv4 or IPv6; empty when the socket is not connected or its
// family is neither.
std::string Socket::peer_ip() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(system_socket(socket_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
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

// In host byte order, or 0 on failure. After listen_tcp with port 0 this gives the port the system
// picked.
std::uint16_t Socket::local_port() const {
    sockaddr_in in{};
    socklen_t len = sizeof in;
    if (::getsockname(system_socket(socket_), reinterpret_cast<sockaddr*>(&in), &len) != 0) return 0;
    return ntohs(in.sin_port);
}

Result<Socket> connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    // The socket first: on Windows it starts Winsock, which getaddrinfo needs.
    Socket s(open_native_socket(SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid()) return last_socket_failure();
    addrinfo hints{};
    // IPv4 only, matching the address family the listener uses.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || res == nullptr) {
        if (res) ::freeaddrinfo(res);
        return fail("adresse du destinataire invalide");
    }
    // The timeout covers this step alone; the name lookup above has already finished. Only the
    // first address found is tried.
    Status st = connect_within(s.native(), res->ai_addr, static_cast<socklen_t>(res->ai_addrlen), timeout);
    ::freeaddrinfo(res);
    if (!st) return fail(st.failure());
    (void)set_option(s.native(), IPPROTO_TCP, TCP_NODELAY, int{1});
    return s;
}

Result<Socket> listen_tcp(const std::string& ip, std::uint16_t port, int backlog) {
    Socket s(open_native_socket(SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid()) return last_socket_failure();
    (void)set_option(s.native(), SOL_SOCKET, LISTENER_OPTION, int{1});
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // inet_pton accepts a dotted IPv4 address and does no lookup, so a host name such as
    // "localhost" fails here.
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return fail("invalid listening address " + ip);
    if (::bind(system_socket(s.native()), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Read once, before another call can change it, then used for the code, the text and the
        // number.
        const int err = last_socket_error();
        return fail(means_address_in_use(err) ? ErrorCode::address_in_use : ErrorCode::unspecified, os_error_text(err),
                    err);
    }
    if (::listen(system_socket(s.native()), backlog) != 0) return last_socket_failure();
    return s;
}

// Both ends of a waker never block: a wake with the queue full is one
// already pending.
void Waker::wake() const {
    // The value carries no meaning; only the arrival of a byte does.
    const char byte = 1;
    if (write_.valid()) (void)::send(system_socket(write_.native()), &byte, 1, SEND_FLAGS);
}

void Waker::drain() const {
    char drained[64];
    // Empties the whole queue, so several wakes since the last drain count as one. The loop ends
    // when recv finds nothing left.
    while (read_.valid() && ::recv(system_socket(read_.native()), drained, sizeof drained, 0) > 0) {}
}

// Waits for the socket's events, a wake or the deadline, whichever comes first. Without a timeout
// it waits indefinitely. `revents` is written only when the outcome is ready, and the waker is
// left undrained, so the caller must drain it or the next wait returns woken at once.
WaitOutcome wait_for(NativeSocket socket, short events, const Waker* waker,
                     std::optional<std::chrono::milliseconds> timeout, short& revents) {
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    const bool wakable = waker != nullptr && waker->valid();
    // The second entry is handed to poll only when there is a usable waker.
    PollEntry entries[2] = {{system_socket(socket), events, 0},
                            {system_socket(wakable ? waker->native() : NO_SOCKET), POLL_READABLE, 0}};
    for (;;) {
        int wait = -1;
        if (timeout) {
            // Rounded up: with 0.4 ms left, rounding down would give poll 0 and spin until the
            // deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // One poll lasts at most a minute, which also keeps the value within int; a 150 s
            // timeout is waited as 60, 60 and 30 s.
            wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
        }
        const int r = poll_entries(entries, wakable ? 2 : 1, wait);
        if (r < 0 && last_socket_error() == INTERRUPTED) continue;
        if (r < 0) return WaitOutcome::failed;
        // A wake wins when both are ready. The socket's data is not lost: the next wait reports it
        // if it is still unread.
        if (wakable && entries[1].revents != 0) return WaitOutcome::woken;
        if (r > 0 && entries[0].revents != 0) {
            revents = entries[0].revents;
            return WaitOutcome::ready;
        }
        // Checked after the poll, so a zero timeout still looks once; a slice that ends before the
        // deadline goes round again.
        if (timeout && std::chrono::steady_clock::now() >= deadline) return WaitOutcome::timed_out;
    }
}

WaitOutcome wait_readable(NativeSocket socket, const Waker* waker, std::optional<std::chrono::milliseconds> timeout) {
    short revents = 0;
    // The event bits are dropped, so ready may also mean a hang-up or an error, which the
    // following recv reveals.
    return wait_for(socket, POLL_READABLE, waker, timeout, revents);
}

}  // namespace ondira
