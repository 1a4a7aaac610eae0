#pragma once

#include <string>
#include <string_view>

namespace ondira {

// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Each byte that does not start a valid UTF-8 sequence replaced by U+FFFD,
// so a JSON text can always carry it; valid text is returned as it is.
std::string lossy_utf8(std::string_view bytes);

}  // namespace ondira
