#include "platform/local_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/socket.h"

namespace ondira {

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// The folder's descriptor, once it is shown to be a folder of this user that
// nobody else may enter. With `create`, a missing one is made (its parents
// as usual, itself 0700) and a too open one of ours is closed to others.
Result<int> private_folder(const std::filesystem::path& folder, bool create) {
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(ErrorCode::not_found, os_error_text(errno), errno);
    Descriptor held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_failure(errno);
    if (st.st_uid != ::geteuid()) return fail(ErrorCode::not_found, folder.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0) {
        if (!create || ::fchmod(fd, 0700) != 0)
            return fail(ErrorCode::not_found, folder.string() + " is open to other users");
    }
    held.fd = -1;
    return fd;
}

// The socket's address: its path, or when that is too long for an address,
// the same file reached through the folder's descriptor.
Result<sockaddr_un> address_in(int folder_fd, const std::filesystem::path& folder, std::string_view name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder / std::string(name)).string();
    if (path.size() >= sizeof address.sun_path)
        path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + std::string(name);
    if (path.size() >= sizeof address.sun_path) return fail(ErrorCode::invalid_input, "socket path too long");
    path.copy(address.sun_path, path.size());
    return address;
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads from a non-blocking `fd` up to a line break (at most `limit` bytes
// with it) or the end of the stream, before `deadline`. Fails on time-out
// or overflow.
Result<std::string> read_line_until(int fd, std::size_t limit, Clock::time_point deadline) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return os_failure(errno);
        if (ready == 0) return fail(ErrorCode::timed_out, "no answer in time");
        char buffer[64];
        const std::size_t room = std::min(sizeof buffer, limit - got.size());
        const ssize_t n = ::recv(fd, buffer, room, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return os_failure(errno);
        if (n == 0) return got;
        got.append(buffer, static_cast<std::size_t>(n));
        if (const auto end = got.find('\n'); end != std::string::npos) return got.substr(0, end + 1);
        if (got.size() >= limit) return fail(ErrorCode::invalid_input, "longer than its limit");
    }
}

}  // namespace

LocalListener::~LocalListener() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

LocalListener& LocalListener::operator=(LocalListener&& o) noexcept {
    if (this != &o) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = o.handle_;
        o.handle_ = -1;
    }
    return *this;
}

Result<LocalListener> LocalListener::open(const std::filesystem::path& folder, std::string_view name) {
    Descriptor dir(TRY(private_folder(folder, /*create=*/true)));
    const sockaddr_un address = TRY(address_in(dir.fd, folder, name));
    // What an earlier listener left (it cannot remove its socket when the
    // process is killed); nobody else may write in this folder.
    if (::unlinkat(dir.fd, std::string(name).c_str(), 0) != 0 && errno != ENOENT) return os_failure(errno);
    Descriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listening.fd < 0) return os_failure(errno);
    if (::bind(listening.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return os_failure(errno);
    if (::fchmodat(dir.fd, std::string(name).c_str(), 0600, 0) != 0) return os_failure(errno);
    if (::listen(listening.fd, 8) != 0) return os_failure(errno);
    LocalListener listener(listening.fd);
    listening.fd = -1;
    return listener;
}

Status LocalListener::serve_one(const LocalRequestLimits& limits,
                                const std::function<std::string(std::string_view)>& answer) {
    int fd;
    do {
        fd = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) return os_failure(errno);
    Descriptor connection(fd);
    if (!same_user(fd)) return {};
    auto request = read_line_until(fd, limits.max_request_bytes, Clock::now() + limits.wait);
    if (!request) return {};
    const std::string reply = answer(*request);
    // Small enough for the socket's buffer; a reader that takes nothing
    // loses its answer rather than holding the listener.
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return {};
}

Result<std::string> ask_local(const std::filesystem::path& folder, std::string_view name, std::string_view request,
                              std::size_t max_answer_bytes, std::chrono::milliseconds wait) {
    const Clock::time_point deadline = Clock::now() + wait;
    Descriptor dir(TRY(private_folder(folder, /*create=*/false)));
    const sockaddr_un address = TRY(address_in(dir.fd, folder, name));
    Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connection.fd < 0) return os_failure(errno);
    // A Unix socket connects at once or not at all (EAGAIN: its queue is
    // full), so the deadline cannot be passed here.
    if (::connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(ErrorCode::not_found, "nobody listens: " + os_error_text(errno), errno);
    if (!same_user(connection.fd)) return fail(ErrorCode::not_found, "the listener runs as another user");
    std::size_t sent = 0;
    while (sent < request.size()) {
        pollfd p{connection.fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return fail(ErrorCode::timed_out, "the request could not be sent in time");
        const ssize_t n = ::send(connection.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return os_failure(errno);
        sent += static_cast<std::size_t>(n);
    }
    return read_line_until(connection.fd, max_answer_bytes, deadline);
}

}  // namespace ondira
