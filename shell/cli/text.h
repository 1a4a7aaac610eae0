// What `--help` prints and the manual page, made from one set of texts so
// the two never tell different stories.
#pragma once

#include <optional>
#include <string>

#include "shell/cli/args.h"

namespace ondira {

// The overview without a command; otherwise that command's page.
std::string help_text(std::optional<CliCommand> command);

// The whole manual page, ondira(1), in roff.
std::string man_page();

}  // namespace ondira
