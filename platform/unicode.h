// The few Unicode operations the engine needs on texts from the network,
// the environment and the disk. POSIX half with GLib (unicode_posix.cpp),
// Windows half with the system's own case mapping (unicode_win.cpp).
#pragma once

#include <string>
#include <string_view>

namespace ondira {

// The text with each byte that does not start or continue a valid UTF-8
// sequence replaced by U+FFFD; valid text is returned as it is.
std::string make_valid_utf8(std::string_view text);

// Lower and upper case of a text, repaired first as make_valid_utf8 does.
std::string lower_case(std::string_view text);
std::string upper_case_text(std::string_view text);

}  // namespace ondira
