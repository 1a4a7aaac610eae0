#include "platform/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/exit_hooks.h"

namespace ondira {

namespace {

// Our threads block both signals and the exit thread reads them from a
// signalfd; threads that libraries start before main do not block them, so
// a handler there only wakes the exit thread through a pipe.
int termination_pipe[2] = {-1, -1};
int termination_signals = -1;

void on_termination_signal(int) {
    char byte = 0;
    ssize_t ignored = ::write(termination_pipe[1], &byte, 1);
    (void)ignored;
}

}  // namespace

[[noreturn]] void die(const std::string& description) {
    std::string line = "error while running Ondira: " + description + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    ::_exit(101);
}

void block_termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    termination_signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (termination_signals < 0 || ::pipe2(termination_pipe, O_CLOEXEC) != 0) die(std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A closed output pipe must not kill the core; writes report EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);
}

void wait_for_termination() {
    pollfd fds[2] = {{termination_signals, POLLIN, 0}, {termination_pipe[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) <= 0) {}
}

void install_termination() {
    block_termination_signals();
    std::thread([] {
        wait_for_termination();
        run_exit_hooks();
        ::_exit(0);
    }).detach();
}

}  // namespace ondira
