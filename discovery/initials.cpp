#include "discovery/initials.h"

#include <cstring>

#include "platform/unicode.h"

namespace ondira {

namespace {

// Names reach us from the network and the environment: anything that is not
// valid UTF-8 is repaired first.
std::string valid_utf8(std::string_view text) { return make_valid_utf8(text); }

// Byte length of the first character of a valid UTF-8 text (0 when empty),
// from its lead byte.
std::size_t first_char_length(std::string_view valid) {
    if (valid.empty()) return 0;
    const auto lead = static_cast<unsigned char>(valid.front());
    const std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return n <= valid.size() ? n : valid.size();
}

bool is_separator(char c) { return c == ' ' || c == '-' || c == '_'; }

}  // namespace

std::string upper_case(std::string_view text) { return upper_case_text(text); }

std::string device_initials(std::string_view name) {
    std::string valid = valid_utf8(name);
    std::string_view rest(valid);
    std::string taken;
    int pieces = 0;
    while (!rest.empty() && pieces < 2) {
        if (is_separator(rest.front())) {
            rest.remove_prefix(1);
            continue;
        }
        std::size_t n = first_char_length(rest);
        taken.append(rest.substr(0, n));
        ++pieces;
        // Skip to the end of this piece. The separators are ASCII, so they can
        // never be a byte inside a multi-byte character.
        while (!rest.empty() && !is_separator(rest.front())) rest.remove_prefix(1);
    }
    if (taken.empty()) return "PC";
    return upper_case(taken);
}

std::string local_initials(std::string_view name) {
    std::string valid = valid_utf8(name);
    std::string_view rest(valid);
    std::size_t first = first_char_length(rest);
    std::size_t second = first_char_length(rest.substr(first));
    return upper_case(rest.substr(0, first + second));
}

}  // namespace ondira
