// Diagnostic lines on standard error: "[net] " + text + line break, written
// in one call so lines from different threads never interleave.
#pragma once

#include <string_view>

namespace ondira {

void log_net(std::string_view text);

}  // namespace ondira
