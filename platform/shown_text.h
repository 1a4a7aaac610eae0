// The one form in which a text that someone else chose reaches a screen:
// a question, a dialog, a terminal line. A peer chooses every byte of a file
// name, a device name or an id: unbounded it would make a line of any size,
// and control characters in it could fake lines, move the cursor, clear the
// screen or set the clipboard of a terminal (escape sequences), while
// direction overrides could hide a real extension behind a harmless one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ondira {

// The longest text shown, in bytes; longer texts keep their head and their
// end (where an extension is) around an ellipsis.
inline constexpr std::size_t MAX_SHOWN_NAME = 512;

// Stands in for every character that must not reach the screen as itself.
inline constexpr const char* HIDDEN_CHARACTER_MARK = "\xEF\xBF\xBD";  // U+FFFD

// Valid UTF-8 in which control characters, format characters (direction
// overrides, invisible joiners) and line or paragraph separators, and every
// byte that is not UTF-8, are replaced by HIDDEN_CHARACTER_MARK; cut to
// MAX_SHOWN_NAME bytes.
std::string shown_name(std::string_view name);

// JSON text (as written by a serializer, valid UTF-8) in which every
// character shown_name would replace is written as a \u escape instead: the
// same strings for a JSON reader, but no C1 control or direction override
// reaches a terminal that shows the line. Outside strings JSON is ASCII, so
// only string contents change.
std::string escape_hidden_in_json(std::string_view json_text);

}  // namespace ondira
