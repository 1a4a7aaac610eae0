/*
 * Repairs and case-maps UTF-8 text through GLib, whose case functions expect valid input. Each
 * result is a new GLib allocation, copied into a std::string and then freed.
 */
#include "platform/unicode.h"

#include <glib.h>

#include <memory>

namespace ondira {

namespace {

// GLib's memory must go back through g_free, not the delete that unique_ptr uses by default.
struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

std::string taken(GText text) { return text ? std::string(text.get()) : std::string(); }

}  // namespace

std::string make_valid_utf8(std::string_view text) {
    return taken(GText(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))));
}

std::string lower_case(std::string_view text) {
    const std::string valid = make_valid_utf8(text);
    return taken(GText(g_utf8_strdown(valid.c_str(), static_cast<gssize>(valid.size()))));
}

std::string upper_case_text(std::string_view text) {
    const std::string valid = make_valid_utf8(text);
    return taken(GText(g_utf8_strup(valid.c_str(), static_cast<gssize>(valid.size()))));
}

}  // namespace ondira
