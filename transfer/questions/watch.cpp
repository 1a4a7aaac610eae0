#include "transfer/questions/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

namespace ondira {

namespace {

std::atomic<std::uint64_t> next_question_id{1};

// The peer has shut its side or reset the connection. Only the hang-up is
// watched, not readability: bytes a peer sends out of turn are not a reason
// to spin, nor to take the question away.
bool peer_gone(short revents) { return (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0; }

}  // namespace

bool peer_has_gone(const Socket& socket) {
    pollfd p{socket.fd(), POLLRDHUP, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    return r > 0 && peer_gone(p.revents);
}

namespace {

class EventFd {
public:
    EventFd() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
    ~EventFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    int fd() const { return fd_; }
    void signal() const {
        std::uint64_t one = 1;
        (void)!::write(fd_, &one, sizeof one);
    }

private:
    int fd_;
};

}  // namespace

Answer ask_while_connected(const AppHandle& handle, const Socket& socket, AcceptQuestion question,
                           std::chrono::milliseconds timeout) {
    question.id = next_question_id.fetch_add(1);
    const std::uint64_t id = question.id;
    const int fd = socket.fd();
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    EventFd answered;
    std::atomic<bool> gone{false};
    std::atomic<bool> expired{false};
    std::thread watcher;
    if (answered.fd() >= 0) {
        try {
            watcher = std::thread([&handle, &gone, &expired, &answered, fd, id, deadline] {
                pollfd fds[2] = {{fd, POLLRDHUP, 0}, {answered.fd(), POLLIN, 0}};
                for (;;) {
                    auto left = std::chrono::ceil<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    if (left.count() <= 0) {
                        expired.store(true);
                        break;
                    }
                    int wait = static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
                    int r = ::poll(fds, 2, wait);
                    if (r < 0 && errno == EINTR) continue;
                    if (r < 0 || fds[1].revents != 0) return;
                    if (r > 0 && peer_gone(fds[0].revents)) {
                        gone.store(true);
                        break;
                    }
                }
                handle.withdraw(id);
            });
        } catch (const std::system_error&) {
            // No thread to spare: the question is simply not watched.
        }
    }

    const QuestionAnswer given = question.pair_device_id.empty()
                                     ? (handle.ask(question) ? QuestionAnswer::Accepted : QuestionAnswer::Refused)
                                     : handle.ask_with_pairing(question);
    if (watcher.joinable()) {
        answered.signal();
        watcher.join();
    }
    if (gone.load()) return Answer::Withdrawn;
    // The user's click may just beat the clock; it stands.
    if (given == QuestionAnswer::AcceptedAndPair) return Answer::AcceptedAndPair;
    if (given == QuestionAnswer::Accepted) return Answer::Accepted;
    return expired.load() ? Answer::TimedOut : Answer::Refused;
}

}  // namespace ondira
