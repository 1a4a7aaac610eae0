#pragma once

#include <string>

namespace ondira {

// The stored identifier (trimmed), or a fresh UUID v4 stored for next time.
std::string load_or_create_device_id();

}  // namespace ondira
