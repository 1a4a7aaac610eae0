#include "shell/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include "app/command_bridge.h"
#include "core/exit_hooks.h"
#include "shell/headless_shell.h"
#include "shell/window_shell.h"
#include "app/startup.h"

namespace ondira {

namespace {

[[noreturn]] void die(const std::string& description) {
    std::string line = "error while running Ondira: " + description + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    ::_exit(101);
}

// SIGINT and SIGTERM end the process through the normal-exit work (mDNS
// goodbyes), run on an ordinary thread rather than in a signal handler. Our
// threads block both signals and the exit thread reads them from a signalfd;
// threads that libraries start before main do not block them, so a handler
// there only wakes the exit thread through a pipe.
int termination_pipe[2] = {-1, -1};
int termination_signals = -1;

void on_termination_signal(int) {
    char byte = 0;
    ssize_t ignored = ::write(termination_pipe[1], &byte, 1);
    (void)ignored;
}

void start_signal_thread() {
    std::thread([] {
        pollfd fds[2] = {{termination_signals, POLLIN, 0}, {termination_pipe[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) <= 0) {
        }
        run_exit_hooks();
        ::_exit(0);
    }).detach();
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

bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

// The value after `option`, if given.
std::optional<std::string> option_value(int argc, char** argv, const char* option) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return std::string(argv[i + 1]);
    return std::nullopt;
}

// The window shell: the setup hook (start-up sequence) runs on the main
// thread before the page loads; closing the window ends the process the
// same way SIGTERM does, goodbyes included.
int run_window(int argc, char** argv, BuildKind kind) {
    // For tests only: serve the page from a folder instead of the embedded copy.
    auto test_folder = option_value(argc, argv, "--test-page-dir");
    if (test_folder && kind != BuildKind::Test) die("--test-page-dir is available in test builds only");
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        die(std::string("cannot open display ") + (display ? display : "(DISPLAY is not set)"));
    }
    PageSource page;
    if (test_folder) page.test_folder = *test_folder;
    auto shell = std::make_shared<WindowShell>(page);
    static const CommandTable table = build_command_table();
    static const AppHandle handle{shell, AppState{}};
    start_services(handle);
    shell->open(table, handle);
    gtk_main();
    run_exit_hooks();
    ::_exit(0);
}

int run_headless() {
    auto shell = std::make_shared<HeadlessShell>(STDOUT_FILENO);
    AppHandle handle{shell, AppState{}};
    CommandTable table = build_command_table();
    start_services(handle);
    run_headless_input(*shell, table, handle);
    // Standard input closed: keep serving the network until told to stop.
    for (;;) ::pause();
}

}  // namespace

int run(int argc, char** argv, BuildKind kind) {
    block_termination_signals();
    try {
        start_signal_thread();
        if (has_flag(argc, argv, "--headless")) return run_headless();
        return run_window(argc, argv, kind);
    } catch (const std::exception& e) {
        die(e.what());
    }
}

}  // namespace ondira
