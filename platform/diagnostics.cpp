#include "platform/diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/fd_write.h"

namespace ondira {

namespace {

std::atomic<bool> redirected{false};
std::atomic<NetLogSink> sink{nullptr};

void log_line(std::string_view tag, std::string_view text) {
    std::string line;
    line.reserve(tag.size() + text.size() + 2);
    line.append(tag).append(text);
    if (redirected.load()) {
        if (NetLogSink to = sink.load()) to(line);
        return;
    }
    line.push_back('\n');
    // One write(2) per line: atomic with respect to other writers of the pipe
    // for the short lines we produce.
    write_fully(STDERR_FILENO, line);
}

}  // namespace

void redirect_net_log(NetLogSink to) {
    sink.store(to);
    redirected.store(true);
}

void log_net(std::string_view text) { log_line("[net] ", text); }

void log_desktop(std::string_view text) { log_line("[desktop] ", text); }

}  // namespace ondira
