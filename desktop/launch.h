// Starting a helper program (the file manager) as its own process, from an
// argument vector and never through a shell, without waiting for it.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace ondira {

// argv[0] is looked up on PATH. The child gets /dev/null as standard input,
// output and error, and none of our other descriptors (it must not keep our
// listening sockets alive). Fails with the system's text when the program cannot be started.
Status launch_detached(const std::vector<std::string>& argv);

}  // namespace ondira
