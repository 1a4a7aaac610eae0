#include "core/diagnostics.h"

#include <unistd.h>

#include <string>

namespace ondira {

void log_net(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 7);
    line.append("[net] ").append(text).push_back('\n');
    // One write(2) per line: atomic with respect to other writers of the pipe
    // for the short lines we produce.
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace ondira
