#pragma once

#include <string_view>

namespace ondira {

// Writes all of `bytes` to a file descriptor, retrying short and interrupted
// writes; false when the descriptor refuses (for example a closed pipe).
bool write_fully(int fd, std::string_view bytes);

}  // namespace ondira
