// The one or two capital letters shown in a device's badge.
#pragma once

#include <string>
#include <string_view>

namespace ondira {

// Discovered devices: the first character of each of the first two pieces of
// `name` split at " ", "-" and "_", upper-cased; "PC" when there is none.
std::string device_initials(std::string_view name);

// The local device: the first two characters of the whole name, upper-cased.
std::string local_initials(std::string_view name);

// Full Unicode upper-casing ("ß" -> "SS"); invalid UTF-8 becomes U+FFFD first.
std::string upper_case(std::string_view text);

}  // namespace ondira
