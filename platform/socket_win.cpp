// Winsock's half of platform/socket.h. Time-outs are DWORD milliseconds,
// sockets are never inherited, the waker is a loopback datagram (WSAPoll
// waits on sockets only), and the peer's hang-up is told by a peek: Windows
// has no read-hang-up event.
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

#include "platform/socket_system.h"

namespace ondira {

namespace {

std::string utf8_of(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// WSAStartup, once for the process; every socket is opened through it.
void start_winsock() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

}  // namespace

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

NativeSocket open_native_socket(int type, int protocol) {
    start_winsock();
    const SOCKET s =
        ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? NO_SOCKET : static_cast<NativeSocket>(s);
}

Status set_blocking(NativeSocket s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    if (::ioctlsocket(system_socket(s), FIONBIO, &non_blocking) != 0) return last_socket_failure();
    return {};
}

Status set_socket_timeout(NativeSocket s, int option, std::chrono::milliseconds t) {
    // Winsock reads a DWORD of milliseconds, where 0 means no time-out.
    const DWORD ms = static_cast<DWORD>(std::clamp<std::int64_t>(t.count(), 1, 0x7fffffff));
    if (!set_option(s, SOL_SOCKET, option, ms)) return last_socket_failure();
    return {};
}

void Socket::close() {
    if (socket_ != NO_SOCKET) {
        ::closesocket(system_socket(socket_));
        socket_ = NO_SOCKET;
    }
    read_timeout_.reset();
}

Result<std::size_t> Socket::send_ready(const void* data, std::size_t len, std::chrono::milliseconds wait) {
    // Winsock has no per-call MSG_DONTWAIT: the wait for room comes first.
    WSAPOLLFD p{system_socket(socket_), POLLWRNORM, 0};
    const int ready = ::WSAPoll(&p, 1, static_cast<INT>(std::max<long long>(wait.count(), 0)));
    if (ready < 0) return last_socket_failure();
    if (ready == 0) return std::size_t{0};
    return send_some(data, len);
}

Status connect_within(NativeSocket s, const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout) {
    TRY(set_blocking(s, false));
    if (::connect(system_socket(s), address, length) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return last_socket_failure();
        WSAPOLLFD p{system_socket(s), POLLWRNORM, 0};
        const int ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 0x7fffffff));
        const int r = ::WSAPoll(&p, 1, ms);
        if (r < 0) return last_socket_failure();
        if (r == 0) return os_failure(WSAETIMEDOUT);
        int err = 0;
        int el = sizeof err;
        if (::getsockopt(system_socket(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &el) != 0)
            return last_socket_failure();
        if (err != 0) return os_failure(err);
        if ((p.revents & (POLLERR | POLLHUP)) != 0) return os_failure(WSAECONNREFUSED);
    }
    return set_blocking(s, true);
}

Result<Socket> accept_connection(const Socket& listener) {
    for (;;) {
        const SOCKET s = ::accept(system_socket(listener.native()), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            // An accepted socket inherits the listener's flags, so it is
            // not inherited by child processes either.
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            return Socket(static_cast<NativeSocket>(s));
        }
        if (::WSAGetLastError() == WSAEINTR) continue;
        return last_socket_failure();
    }
}

// A datagram socket on loopback that receives what its twin sends: WSAPoll
// waits on sockets only, so the wake is a datagram.
Waker::Waker() {
    Socket read(open_native_socket(SOCK_DGRAM, IPPROTO_UDP));
    Socket write(open_native_socket(SOCK_DGRAM, IPPROTO_UDP));
    if (!read.valid() || !write.valid()) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (::bind(system_socket(read.native()), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(system_socket(read.native()), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(system_socket(write.native()), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return;
    if (!set_blocking(read.native(), false) || !set_blocking(write.native(), false)) return;
    read_ = std::move(read);
    write_ = std::move(write);
}

WaitOutcome wait_hangup(const Socket& socket, const Waker* waker, std::chrono::milliseconds timeout) {
    // Readability is watched, and a peek tells the end of the stream (or a
    // reset) from bytes sent out of turn, which are left for the reader
    // while the wait goes on in short steps.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        short revents = 0;
        const WaitOutcome outcome =
            wait_for(socket.native(), POLL_READABLE, waker, std::max(left, std::chrono::milliseconds(0)), revents);
        if (outcome != WaitOutcome::ready) return outcome;
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return WaitOutcome::ready;
        u_long pending = 0;
        if (::ioctlsocket(system_socket(socket.native()), FIONREAD, &pending) != 0) return WaitOutcome::ready;
        if (pending == 0) {
            // Readable with nothing to read: the stream has ended.
            char byte;
            const int n = ::recv(system_socket(socket.native()), &byte, 1, MSG_PEEK);
            if (n <= 0) return WaitOutcome::ready;
        }
        if (std::chrono::steady_clock::now() >= deadline) return WaitOutcome::timed_out;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(100)));
    }
}

}  // namespace ondira
