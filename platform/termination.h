// How both executables end: SIGINT and SIGTERM (on Windows, the console's
// Ctrl-C, Ctrl-Break and close events) run the normal-exit work (mDNS
// goodbyes) on an ordinary thread, never in a signal handler.
#pragma once

#include <string>

namespace ondira {

// Before any other thread starts: blocks SIGINT and SIGTERM in the calling
// thread (so in every thread it starts), ignores SIGPIPE, and starts the
// thread that runs the exit hooks and ends the process on either signal.
void install_termination();

// The first half of install_termination alone, for callers that wait for the
// signals themselves (the command line, which cancels its transfer first).
void block_termination_signals();
// Blocks until SIGINT or SIGTERM; after block_termination_signals.
void wait_for_termination();

// Prints "error while running Ondira: <description>" and ends the process
// with status 101, without running the exit hooks.
[[noreturn]] void die(const std::string& description);

}  // namespace ondira
