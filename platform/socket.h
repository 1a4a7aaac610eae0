// Blocking TCP sockets with time-outs, owned by RAII handles. Errors carry
// the operating system's own text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace ondira {

std::string os_error_text(int err);

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { close(); }
    Socket(Socket&& o) noexcept : fd_(o.fd_), read_timeout_(o.read_timeout_) { o.fd_ = -1; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void close();

    // One send(2); never raises SIGPIPE. Returns bytes written (may be short).
    Result<std::size_t> send_some(const void* data, std::size_t len);
    // One recv(2), retried on EINTR. 0 means the peer closed the stream.
    Result<std::size_t> recv_some(void* data, std::size_t len);

    // A read time-out equal to the one in force is not set again: a reader
    // held to a deadline asks before every read, mostly for the same value.
    Status set_read_timeout(std::chrono::milliseconds t);
    Status set_write_timeout(std::chrono::milliseconds t);
    void shutdown_both();
    // Remote IPv4 address as dotted text, empty when unknown.
    std::string peer_ip() const;
    // Local port (useful for listeners bound to port 0 in tests).
    std::uint16_t local_port() const;

private:
    int fd_ = -1;
    std::optional<std::chrono::milliseconds> read_timeout_;  // as last set through this handle
};

// Resolves host (numeric or a name) and connects to the first IPv4 address
// within the time-out. "adresse du destinataire invalide" when nothing resolves.
Result<Socket> connect_tcp(const std::string& host, std::uint16_t port,
                           std::chrono::milliseconds timeout);

// Binds and listens on an IPv4 address (SO_REUSEADDR set). A port another
// socket holds fails with ErrorCode::address_in_use.
Result<Socket> listen_tcp(const std::string& ip, std::uint16_t port, int backlog);

// accept(2) retried on EINTR.
Result<Socket> accept_connection(const Socket& listener);

}  // namespace ondira
