#pragma once

#include <string>

namespace ondira {

// Link-speed text of the fastest physical interface that is up ("1 Gbit/s"),
// or "—"; computed once per process, shared by concurrent first callers.
std::string link_speed();

}  // namespace ondira
