// Diagnostic lines on standard error: "[net] " (or "[desktop] ") + text +
// line break, written in one call so lines from different threads never
// interleave.
#pragma once

#include <string_view>

namespace ondira {

void log_net(std::string_view text);
// The desktop integration's lines (what a folder walk leaves out, and why).
void log_desktop(std::string_view text);

// Where the lines (of both kinds) go instead of standard error, for a process that owns
// its terminal (the command line draws a progress line and asks questions
// there); an empty sink drops them. Set once, before any line is written.
using NetLogSink = void (*)(std::string_view line);
void redirect_net_log(NetLogSink sink);

}  // namespace ondira
