#include "discovery/initials.h"

#include <cstring>
#include <memory>

#include <glib.h>

namespace ondira {

namespace {

struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// Names reach us from the network and the environment; GLib's character
// functions require valid UTF-8, so anything else is repaired first.
std::string valid_utf8(std::string_view text) {
    GText fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return fixed ? std::string(fixed.get()) : std::string();
}

// Byte length of the first character of a valid UTF-8 text (0 when empty).
std::size_t first_char_length(std::string_view valid) {
    if (valid.empty()) return 0;
    const gchar* start = valid.data();
    std::size_t n = static_cast<std::size_t>(g_utf8_next_char(start) - start);
    return n <= valid.size() ? n : valid.size();
}

bool is_separator(char c) { return c == ' ' || c == '-' || c == '_'; }

}  // namespace

std::string upper_case(std::string_view text) {
    std::string valid = valid_utf8(text);
    if (valid.empty()) return valid;
    GText upper(g_utf8_strup(valid.c_str(), static_cast<gssize>(valid.size())));
    return upper ? std::string(upper.get()) : std::string();
}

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
