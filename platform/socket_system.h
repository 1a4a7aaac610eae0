// For the files that make socket calls: the system's socket headers, and the
// few names in which POSIX sockets and Winsock differ. What both systems do
// alike is written once against these (platform/socket.cpp,
// discovery/mdns_socket.cpp); what each does its own way stays in the
// *_posix.cpp and *_win.cpp halves, which give the calls declared below.
#pragma once

#ifdef _WIN32
// The Windows headers depend on their order (winsock2.h ahead of windows.h,
// windows.h ahead of the API headers): kept as written.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#endif

#include <chrono>
#include <optional>

#include "core/result.h"
#include "platform/socket.h"

namespace ondira {

#ifdef _WIN32
using SystemSocket = SOCKET;
using PollEntry = WSAPOLLFD;
inline constexpr int INTERRUPTED = WSAEINTR;
inline constexpr short POLL_READABLE = POLLRDNORM;
inline constexpr int SEND_FLAGS = 0;
inline constexpr int SHUT_SENDING = SD_SEND;
inline constexpr int SHUT_BOTH_WAYS = SD_BOTH;
// Windows lets a second SO_REUSEADDR bind of a listening port succeed.
inline constexpr int LISTENER_OPTION = SO_EXCLUSIVEADDRUSE;
inline int poll_entries(PollEntry* entries, unsigned count, int wait_ms) { return ::WSAPoll(entries, count, wait_ms); }
// Another exclusive owner gives WSAEACCES, a plain one WSAEADDRINUSE.
inline bool means_address_in_use(int err) { return err == WSAEADDRINUSE || err == WSAEACCES; }
#else
using SystemSocket = int;
using PollEntry = pollfd;
inline constexpr int INTERRUPTED = EINTR;
inline constexpr short POLL_READABLE = POLLIN;
// A peer gone is an error to return, not a SIGPIPE.
inline constexpr int SEND_FLAGS = MSG_NOSIGNAL;
inline constexpr int SHUT_SENDING = SHUT_WR;
inline constexpr int SHUT_BOTH_WAYS = SHUT_RDWR;
// Linux refuses a second listener even with SO_REUSEADDR, which lets a
// restarted instance bind over connections still in TIME_WAIT.
inline constexpr int LISTENER_OPTION = SO_REUSEADDR;
inline int poll_entries(PollEntry* entries, unsigned count, int wait_ms) {
    return ::poll(entries, static_cast<nfds_t>(count), wait_ms);
}
inline bool means_address_in_use(int err) { return err == EADDRINUSE; }
#endif

inline SystemSocket system_socket(NativeSocket s) { return static_cast<SystemSocket>(s); }

// setsockopt with the value's own size (Winsock takes the value as char*).
template <class T>
bool set_option(NativeSocket s, int level, int name, const T& value) {
    return ::setsockopt(system_socket(s), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// The failure of the last socket call, as os_failure gives it.
inline Error last_socket_failure() { return os_failure(last_socket_error()); }

// Each system's own, in socket_posix.cpp and socket_win.cpp:

// A new IPv4 socket of `type` that no started process inherits, or NO_SOCKET.
NativeSocket open_native_socket(int type, int protocol);
Status set_blocking(NativeSocket s, bool blocking);
// SO_RCVTIMEO or SO_SNDTIMEO, in the system's form of a time-out.
Status set_socket_timeout(NativeSocket s, int option, std::chrono::milliseconds t);
// connect(2) of a blocking socket within `timeout`; the socket is blocking
// again after.
Status connect_within(NativeSocket s, const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout);

// Shared, in socket.cpp: one wait of `socket` for `events` and of the waker,
// resumed after a signal with the time left; `revents` gets what the socket
// reported.
WaitOutcome wait_for(NativeSocket socket, short events, const Waker* waker,
                     std::optional<std::chrono::milliseconds> timeout, short& revents);

}  // namespace ondira
