#include "transfer/questions/watch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

namespace ondira {

namespace {

std::atomic<std::uint64_t> next_question_id{1};

}  // namespace

bool peer_has_gone(const Socket& socket) {
    return wait_hangup(socket, nullptr, std::chrono::milliseconds(0)) == WaitOutcome::ready;
}

Answer ask_while_connected(const AppHandle& handle, const Socket& socket, AcceptQuestion question,
                           std::chrono::milliseconds timeout) {
    question.id = next_question_id.fetch_add(1);
    const std::uint64_t id = question.id;
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    Waker answered;
    std::atomic<bool> gone{false};
    std::atomic<bool> expired{false};
    std::thread watcher;
    if (answered.valid()) {
        try {
            watcher = std::thread([&handle, &socket, &gone, &expired, &answered, id, deadline] {
                // The peer has shut its side or reset the connection: only
                // the hang-up is watched, so bytes sent out of turn neither
                // spin this thread nor take the question away.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                switch (wait_hangup(socket, &answered, std::max(left, std::chrono::milliseconds(0)))) {
                    case WaitOutcome::ready: gone.store(true); break;
                    case WaitOutcome::timed_out: expired.store(true); break;
                    case WaitOutcome::woken:
                    case WaitOutcome::failed: return;
                }
                handle.withdraw(id);
            });
        } catch (const std::system_error&) {
            // No thread to spare: the question is simply not watched.
        }
    }

    const QuestionAnswer given = handle.ask(question);
    if (watcher.joinable()) {
        answered.wake();
        watcher.join();
    }
    if (gone.load()) return Answer::Withdrawn;
    // The user's click may just beat the clock; it stands.
    if (given == QuestionAnswer::AcceptedAndPair) return Answer::AcceptedAndPair;
    if (given == QuestionAnswer::Accepted) return Answer::Accepted;
    return expired.load() ? Answer::TimedOut : Answer::Refused;
}

}  // namespace ondira
