// Blocking TCP sockets with time-outs, owned by RAII handles, and the one way
// a thread waits on a socket under a deadline while another can wake it.
// Errors carry the operating system's own text and number. The POSIX half is
// socket_posix.cpp, the Winsock half socket_win.cpp, and what both do alike
// socket.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace ondira {

// The system's own socket type: a descriptor on POSIX, a SOCKET on Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket NO_SOCKET = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket NO_SOCKET = -1;
#endif

// The system's text for an error number (errno on POSIX, a Win32 or Winsock
// code on Windows), with the number.
std::string os_error_text(int err);
// The system's words alone, without the number: "Connection refused".
std::string os_error_words(int err);
// The failure an error number stands for: its text, the number, and the
// code of the ones a caller acts on (a full disk, a peer gone or silent, no
// answer at the address). Whether a refused permission means an unwritable
// folder is the caller's to say.
Error os_failure(int err);

// The system's error number of the last failed socket call.
int last_socket_error();

class Socket {
public:
    Socket() = default;
    explicit Socket(NativeSocket s) : socket_(s) {}
    ~Socket() { close(); }
    Socket(Socket&& o) noexcept : socket_(o.socket_), read_timeout_(o.read_timeout_) { o.socket_ = NO_SOCKET; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    NativeSocket native() const { return socket_; }
    bool valid() const { return socket_ != NO_SOCKET; }
    void close();

    // One send(2); never raises SIGPIPE. Returns bytes written (may be short).
    Result<std::size_t> send_some(const void* data, std::size_t len);
    // One send that never blocks; when the socket takes nothing, waits up to
    // `wait` for room and tries once more. 0 when it still took nothing.
    Result<std::size_t> send_ready(const void* data, std::size_t len, std::chrono::milliseconds wait);
    // One recv(2), retried on EINTR. 0 means the peer closed the stream.
    Result<std::size_t> recv_some(void* data, std::size_t len);

    // A read time-out equal to the one in force is not set again: a reader
    // held to a deadline asks before every read, mostly for the same value.
    Status set_read_timeout(std::chrono::milliseconds t);
    Status set_write_timeout(std::chrono::milliseconds t);
    void shutdown_both();
    // Ends this side's sending (the peer reads end of stream) and keeps
    // reading possible.
    void shutdown_write();
    // Bytes (or the peer's close) are waiting to be read, checked without
    // waiting.
    bool readable_now() const;
    // The same, waiting up to `wait` for them.
    bool readable_within(std::chrono::milliseconds wait) const;
    // Remote IPv4 address as dotted text, empty when unknown.
    std::string peer_ip() const;
    // Local port (useful for listeners bound to port 0 in tests).
    std::uint16_t local_port() const;

private:
    NativeSocket socket_ = NO_SOCKET;
    std::optional<std::chrono::milliseconds> read_timeout_;  // as last set through this handle
};

// Resolves host (numeric or a name) and connects to the first IPv4 address
// within the time-out. "adresse du destinataire invalide" when nothing resolves.
Result<Socket> connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

// Binds and listens on an IPv4 address, exclusively: a second listener on
// the same port fails with ErrorCode::address_in_use, on every system (Linux
// refuses it even with SO_REUSEADDR; Windows needs SO_EXCLUSIVEADDRUSE).
Result<Socket> listen_tcp(const std::string& ip, std::uint16_t port, int backlog);

// accept(2) retried on EINTR.
Result<Socket> accept_connection(const Socket& listener);

// Wakes a thread waiting in wait_readable / wait_hangup, from any thread. A
// wake stays pending until the waiting side drains it, so one given before
// the wait begins is not lost.
class Waker {
public:
    Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    // False when the system had no socket to give: waits are then not wakable.
    bool valid() const { return read_.valid(); }
    void wake() const;
    void drain() const;
    NativeSocket native() const { return read_.native(); }

private:
    Socket read_;
    Socket write_;
};

enum class WaitOutcome { ready, woken, timed_out, failed };

// Waits until `socket` has bytes to read (or its peer closed), `waker` (may
// be null) is woken, or the time-out passes; no time-out waits for ever.
// Interrupted waits are resumed with the time left.
WaitOutcome wait_readable(NativeSocket socket, const Waker* waker, std::optional<std::chrono::milliseconds> timeout);

// Waits until the peer of `socket` has shut its side or reset the
// connection, `waker` is woken, or the time-out passes. Bytes the peer sends
// out of turn are not a hang-up.
WaitOutcome wait_hangup(const Socket& socket, const Waker* waker, std::chrono::milliseconds timeout);

}  // namespace ondira
