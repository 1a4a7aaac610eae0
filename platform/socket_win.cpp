// Winsock's half of platform/socket.h. Time-outs are DWORD milliseconds,
// waits are WSAPoll, and a listener takes its port with SO_EXCLUSIVEADDRUSE:
// Windows lets a second SO_REUSEADDR bind of a listening port succeed.
#include "platform/socket.h"

// The Windows headers depend on their order (winsock2.h ahead of windows.h,
// windows.h ahead of the API headers): kept as written.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <thread>

#include "platform/winsock.h"

namespace ondira {

namespace {

std::string utf8_of(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

void start_winsock() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

int last_socket_error() { return ::WSAGetLastError(); }

std::string os_error_words(int err) {
    wchar_t* message = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = message != nullptr ? utf8_of(message, static_cast<int>(length)) : std::string();
    if (message != nullptr) ::LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) text = "system error";
    return text;
}

std::string os_error_text(int err) { return os_error_words(err) + " (os error " + std::to_string(err) + ")"; }

Error os_failure(int err) {
    ErrorCode code = ErrorCode::unspecified;
    switch (err) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: code = ErrorCode::no_space; break;
        case WSAECONNREFUSED:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAEHOSTDOWN:
        case WSAENETDOWN: code = ErrorCode::unreachable; break;
        case WSAETIMEDOUT: code = ErrorCode::timed_out; break;
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAENETRESET: code = ErrorCode::network_lost; break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: code = ErrorCode::not_found; break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: code = ErrorCode::already_exists; break;
        default: break;
    }
    return fail(code, os_error_text(err), err);
}

namespace {

Error socket_failure(int err) { return os_failure(err); }

Error last_failure() { return socket_failure(::WSAGetLastError()); }

NativeSocket new_socket(int type, int protocol) {
    start_winsock();
    // Never inherited by a process this one starts.
    const SOCKET s =
        ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? NO_SOCKET : static_cast<NativeSocket>(s);
}

}  // namespace

NativeSocket open_native_socket(int type, int protocol) { return new_socket(type, protocol); }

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
        ::closesocket(static_cast<SOCKET>(socket_));
        socket_ = NO_SOCKET;
    }
    read_timeout_.reset();
}

Result<std::size_t> Socket::send_some(const void* data, std::size_t len) {
    const int chunk = static_cast<int>(std::min<std::size_t>(len, 1 << 30));
    for (;;) {
        const int n = ::send(static_cast<SOCKET>(socket_), static_cast<const char*>(data), chunk, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (::WSAGetLastError() == WSAEINTR) continue;
        return last_failure();
    }
}

Result<std::size_t> Socket::send_ready(const void* data, std::size_t len, std::chrono::milliseconds wait) {
    // Winsock has no per-call MSG_DONTWAIT: the wait for room comes first.
    WSAPOLLFD p{static_cast<SOCKET>(socket_), POLLWRNORM, 0};
    const int ready = ::WSAPoll(&p, 1, static_cast<INT>(std::max<long long>(wait.count(), 0)));
    if (ready < 0) return last_failure();
    if (ready == 0) return std::size_t{0};
    return send_some(data, len);
}

Result<std::size_t> Socket::recv_some(void* data, std::size_t len) {
    const int chunk = static_cast<int>(std::min<std::size_t>(len, 1 << 30));
    for (;;) {
        const int n = ::recv(static_cast<SOCKET>(socket_), static_cast<char*>(data), chunk, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (::WSAGetLastError() == WSAEINTR) continue;
        return last_failure();
    }
}

namespace {

Status set_timeout(NativeSocket s, int option, std::chrono::milliseconds t) {
    // Winsock reads a DWORD of milliseconds, where 0 means no time-out.
    const DWORD ms = static_cast<DWORD>(std::clamp<std::int64_t>(t.count(), 1, 0x7fffffff));
    if (::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) != 0)
        return last_failure();
    return {};
}

}  // namespace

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
    if (socket_ != NO_SOCKET) ::shutdown(static_cast<SOCKET>(socket_), SD_SEND);
}

void Socket::shutdown_both() {
    if (socket_ != NO_SOCKET) ::shutdown(static_cast<SOCKET>(socket_), SD_BOTH);
}

bool Socket::readable_within(std::chrono::milliseconds wait) const {
    WSAPOLLFD p{static_cast<SOCKET>(socket_), POLLRDNORM, 0};
    const int ms = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 0x7fffffff));
    return ::WSAPoll(&p, 1, ms) > 0 && (p.revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
}

bool Socket::readable_now() const { return readable_within(std::chrono::milliseconds(0)); }

std::string Socket::peer_ip() const {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getpeername(static_cast<SOCKET>(socket_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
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
    int len = sizeof in;
    if (::getsockname(static_cast<SOCKET>(socket_), reinterpret_cast<sockaddr*>(&in), &len) != 0) return 0;
    return ntohs(in.sin_port);
}

namespace {

Status set_blocking(NativeSocket s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    if (::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &non_blocking) != 0) return last_failure();
    return {};
}

Status connect_with_timeout(NativeSocket s, const sockaddr* addr, int len, std::chrono::milliseconds timeout) {
    TRY(set_blocking(s, false));
    if (::connect(static_cast<SOCKET>(s), addr, len) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return last_failure();
        WSAPOLLFD p{static_cast<SOCKET>(s), POLLWRNORM, 0};
        const int ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 0x7fffffff));
        const int r = ::WSAPoll(&p, 1, ms);
        if (r < 0) return last_failure();
        if (r == 0) return socket_failure(WSAETIMEDOUT);
        int err = 0;
        int el = sizeof err;
        if (::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &el) != 0)
            return last_failure();
        if (err != 0) return socket_failure(err);
        if ((p.revents & (POLLERR | POLLHUP)) != 0) return socket_failure(WSAECONNREFUSED);
    }
    return set_blocking(s, true);
}

}  // namespace

Result<Socket> connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || res == nullptr) {
        if (res) ::freeaddrinfo(res);
        return fail("adresse du destinataire invalide");
    }
    Socket s(new_socket(SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid()) {
        ::freeaddrinfo(res);
        return last_failure();
    }
    Status st = connect_with_timeout(s.native(), res->ai_addr, static_cast<int>(res->ai_addrlen), timeout);
    ::freeaddrinfo(res);
    if (!st) return fail(st.failure());
    BOOL one = TRUE;
    ::setsockopt(static_cast<SOCKET>(s.native()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                 sizeof one);
    return s;
}

Result<Socket> listen_tcp(const std::string& ip, std::uint16_t port, int backlog) {
    Socket s(new_socket(SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid()) return last_failure();
    BOOL one = TRUE;
    ::setsockopt(static_cast<SOCKET>(s.native()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                 sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return fail("invalid listening address " + ip);
    if (::bind(static_cast<SOCKET>(s.native()), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = ::WSAGetLastError();
        // Another exclusive owner gives WSAEACCES, a plain one WSAEADDRINUSE.
        const bool in_use = err == WSAEADDRINUSE || err == WSAEACCES;
        return fail(in_use ? ErrorCode::address_in_use : ErrorCode::unspecified, os_error_text(err), err);
    }
    if (::listen(static_cast<SOCKET>(s.native()), backlog) != 0) return last_failure();
    return s;
}

Result<Socket> accept_connection(const Socket& listener) {
    for (;;) {
        const SOCKET s = ::accept(static_cast<SOCKET>(listener.native()), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            // An accepted socket inherits the listener's flags, so it is
            // not inherited by child processes either.
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            return Socket(static_cast<NativeSocket>(s));
        }
        if (::WSAGetLastError() == WSAEINTR) continue;
        return last_failure();
    }
}

// A datagram socket on loopback that receives what its twin sends: WSAPoll
// waits on sockets only, so the wake is a datagram.
Waker::Waker() {
    Socket read(new_socket(SOCK_DGRAM, IPPROTO_UDP));
    Socket write(new_socket(SOCK_DGRAM, IPPROTO_UDP));
    if (!read.valid() || !write.valid()) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (::bind(static_cast<SOCKET>(read.native()), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(static_cast<SOCKET>(read.native()), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(static_cast<SOCKET>(write.native()), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return;
    if (!set_blocking(read.native(), false) || !set_blocking(write.native(), false)) return;
    read_ = std::move(read);
    write_ = std::move(write);
}

void Waker::wake() const {
    const char byte = 1;
    if (write_.valid()) (void)::send(static_cast<SOCKET>(write_.native()), &byte, 1, 0);
}

void Waker::drain() const {
    char drained[64];
    while (read_.valid() && ::recv(static_cast<SOCKET>(read_.native()), drained, sizeof drained, 0) > 0) {}
}

namespace {

WaitOutcome wait_for(NativeSocket socket, const Waker* waker, std::optional<std::chrono::milliseconds> timeout,
                     short& revents) {
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    const bool wakable = waker != nullptr && waker->valid();
    WSAPOLLFD fds[2] = {{static_cast<SOCKET>(socket), POLLRDNORM, 0},
                        {wakable ? static_cast<SOCKET>(waker->native()) : INVALID_SOCKET, POLLRDNORM, 0}};
    for (;;) {
        int wait = -1;
        if (timeout) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
        }
        const int r = ::WSAPoll(fds, wakable ? 2 : 1, wait);
        if (r < 0) return WaitOutcome::failed;
        if (wakable && fds[1].revents != 0) return WaitOutcome::woken;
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
    return wait_for(socket, waker, timeout, revents);
}

WaitOutcome wait_hangup(const Socket& socket, const Waker* waker, std::chrono::milliseconds timeout) {
    // Windows has no read-hang-up event: readability is watched, and a peek
    // tells the end of the stream (or a reset) from bytes sent out of turn,
    // which are left for the reader while the wait goes on in short steps.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        short revents = 0;
        const WaitOutcome outcome =
            wait_for(socket.native(), waker, std::max(left, std::chrono::milliseconds(0)), revents);
        if (outcome != WaitOutcome::ready) return outcome;
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return WaitOutcome::ready;
        u_long pending = 0;
        if (::ioctlsocket(static_cast<SOCKET>(socket.native()), FIONREAD, &pending) != 0) return WaitOutcome::ready;
        if (pending == 0) {
            // Readable with nothing to read: the stream has ended.
            char byte;
            const int n = ::recv(static_cast<SOCKET>(socket.native()), &byte, 1, MSG_PEEK);
            if (n <= 0) return WaitOutcome::ready;
        }
        if (std::chrono::steady_clock::now() >= deadline) return WaitOutcome::timed_out;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(100)));
    }
}

}  // namespace ondira
