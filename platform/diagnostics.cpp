#include "platform/diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/fd_write.h"

namespace ondira {

namespace {

std::atomic<bool> redirected{false};
std::atomic<NetLogSink> sink{nullptr};

}  // namespace

void redirect_net_log(NetLogSink to) {
    sink.store(to);
    redirected.store(true);
}

void log_net(std::string_view text) {
    if (redirected.load()) {
        if (NetLogSink to = sink.load()) to(std::string("[net] ").append(text));
        return;
    }
    std::string line;
    line.reserve(text.size() + 7);
    line.append("[net] ").append(text).push_back('\n');
    // One write(2) per line: atomic with respect to other writers of the pipe
    // for the short lines we produce.
    write_fully(STDERR_FILENO, line);
}

}  // namespace ondira
