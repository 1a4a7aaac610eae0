// The subcommands. Each runs the core's own pieces (settings, device
// identity, discovery, engine) and returns its exit status; the caller ends
// the process.
#pragma once

#include <functional>

#include "shell/cli/args.h"
#include "shell/cli/console.h"

namespace ondira {

struct CliRun {
    Console& console;
    // What to do on Ctrl-C before the process ends with CLI_INTERRUPTED; it
    // runs on the signal thread while the command may be anywhere.
    std::function<void(std::function<void()>)> on_interrupt;
};

int run_send(const CliOptions& options, CliRun& run);
int run_receive(const CliOptions& options, CliRun& run);
int run_list(const CliOptions& options, CliRun& run);
int run_pair(const CliOptions& options, CliRun& run);
int run_trusted(const CliOptions& options, CliRun& run);

}  // namespace ondira
