// Termination on Windows: Ctrl-C, Ctrl-Break, closing the console, logging
// off and shutting down all reach the console control handler, which runs
// on a thread of its own; it only wakes the thread waiting for termination,
// which runs the exit hooks (mDNS goodbyes) and ends the process.
#include "platform/termination.h"

// The Windows headers depend on their order (winsock2.h ahead of windows.h,
// windows.h ahead of the API headers): kept as written.
// clang-format off
#include <windows.h>
#include <io.h>
// clang-format on

#include <cstdlib>
#include <thread>

#include "core/exit_hooks.h"

namespace ondira {

namespace {

HANDLE termination_event = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (termination_event != nullptr) ::SetEvent(termination_event);
            // For a closing console, Windows ends the process once this
            // returns: give the exit thread its moment first.
            if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(2000);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

[[noreturn]] void die(const std::string& description) {
    const std::string line = "error while running Ondira: " + description + "\n";
    (void)!::_write(2, line.data(), static_cast<unsigned>(line.size()));
    std::_Exit(101);
}

void block_termination_signals() {
    if (termination_event == nullptr) termination_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (termination_event == nullptr || !::SetConsoleCtrlHandler(on_console_event, TRUE))
        die("the console control handler cannot be set");
}

void wait_for_termination() { ::WaitForSingleObject(termination_event, INFINITE); }

void install_termination() {
    block_termination_signals();
    std::thread([] {
        wait_for_termination();
        run_exit_hooks();
        std::_Exit(0);
    }).detach();
}

}  // namespace ondira
