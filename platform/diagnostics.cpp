#include "platform/diagnostics.h"

#include <unistd.h>

#include <string>

#include "platform/fd_write.h"

namespace ondira {

void log_net(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 7);
    line.append("[net] ").append(text).push_back('\n');
    // One write(2) per line: atomic with respect to other writers of the pipe
    // for the short lines we produce.
    write_fully(STDERR_FILENO, line);
}

}  // namespace ondira
