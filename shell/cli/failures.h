// What the subcommands say when a transfer fails, from its reason: one
// French sentence a person can act on, the system's words in parentheses
// where they help, and the exit status scripts branch on.
#pragma once

#include <string>

#include "core/result.h"

namespace ondira {

struct CliFailure {
    int status = 1;
    std::string message;  // the whole line, "ondira: " included
};

// " (Connection refused)" for a failure the system explained; else nothing.
std::string system_words(const Error& error);

// `ondira send`: `file` (as the peer sees it) to `peer` (its name or
// address) failed with `error`.
CliFailure send_failure(const Error& error, const std::string& peer, const std::string& file);

// `ondira receive`: the line for a reception of `name` into `folder` that
// ended "failed" with the event's `reason` (absent from earlier events:
// empty).
std::string reception_failure_line(const std::string& reason, const std::string& name, const std::string& folder);

}  // namespace ondira
