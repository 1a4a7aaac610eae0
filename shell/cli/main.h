// The entry of the subcommands (`ondira send|receive|list|help|--help`).
#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace ondira {

// Runs the subcommand that `args` (argv without the program name) asks for
// and ends the process with its status; Ctrl-C ends it with
// CLI_INTERRUPTED. `wait_for_termination` blocks until SIGINT or SIGTERM.
[[noreturn]] void run_cli(const std::vector<std::string_view>& args, const std::function<void()>& wait_for_termination);

}  // namespace ondira
