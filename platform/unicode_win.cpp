#include "platform/unicode.h"

#include <windows.h>

#include "platform/utf8.h"
#include "platform/windows_text.h"

namespace ondira {

namespace {

std::string mapped(std::string_view text, DWORD how) {
    const std::wstring wide = wide_from_utf8(make_valid_utf8(text));
    if (wide.empty()) return {};
    const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, how, wide.data(), static_cast<int>(wide.size()), nullptr,
                                     0, nullptr, nullptr, 0);
    if (size <= 0) return utf8_from_wide(wide);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, how, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                    nullptr, 0);
    return utf8_from_wide(out);
}

}  // namespace

// As GLib's g_utf8_make_valid does on Linux: one U+FFFD per bad byte.
std::string make_valid_utf8(std::string_view text) { return lossy_utf8(text); }

std::string lower_case(std::string_view text) { return mapped(text, LCMAP_LOWERCASE); }
std::string upper_case_text(std::string_view text) { return mapped(text, LCMAP_UPPERCASE); }

}  // namespace ondira
