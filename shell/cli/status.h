// The exit statuses of the subcommands, one per way a run can end, so that
// scripts can tell a refusal from a missing device or a broken transfer.
#pragma once

namespace ondira {

enum CliStatus : int {
    CLI_OK = 0,            // every file completed (receive: ended normally)
    CLI_FAILED = 1,        // a transfer or the start-up failed
    CLI_USAGE = 2,         // unknown option, missing or invalid argument
    CLI_REFUSED = 3,       // the receiving user refused the batch
    CLI_NOT_FOUND = 4,     // no such device (or the name fits several)
    CLI_SKIPPED = 5,       // send: the rest completed, but entries of a folder were left out
    CLI_INTERRUPTED = 130  // Ctrl-C or SIGTERM
};

}  // namespace ondira
