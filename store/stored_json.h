// The JSON of the stored files. Reading: one JSON value, nothing after it, and
// repeated keys made visible instead of silently keeping one of the values.
// Writing: pretty-printed with two spaces, no trailing line break, UTF-8 raw.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace ondira {

// Parses a stored file's text: invalid UTF-8 is refused, leading U+FEFF
// characters and surrounding white space are skipped, then exactly one JSON
// value must follow. A key that an object holds more than once keeps a
// discarded value (`is_discarded()`), so whoever reads that key sees it as
// invalid, while one inside a value nobody reads does no harm.
Result<nlohmann::json> parse_stored_json(std::string_view text);

// Never throws: text that is not UTF-8 (only possible for values built in
// code) is written with U+FFFD in its place.
std::string dump_stored_json(const nlohmann::ordered_json& value);

}  // namespace ondira
