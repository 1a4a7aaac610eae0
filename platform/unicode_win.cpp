#include "platform/unicode.h"

#include <windows.h>

#include <utility>

#include "platform/utf8.h"
#include "platform/windows_text.h"

namespace ondira {

namespace {

std::string mapped(std::string_view text, DWORD how) {
    const std::wstring wide = wide_from_utf8(make_valid_utf8(text));
    if (wide.empty()) return {};
    const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, how, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                     nullptr, nullptr, 0);
    if (size <= 0) return utf8_from_wide(wide);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, how, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                    nullptr, 0);
    return utf8_from_wide(out);
}

}  // namespace

// As GLib's g_utf8_make_valid does on Linux: one U+FFFD per bad byte, a NUL
// byte counted as bad.
std::string make_valid_utf8(std::string_view text) {
    std::string out;
    for (const char c : lossy_utf8(text)) {
        if (c == '\0') out += "\xEF\xBF\xBD";
        else out += c;
    }
    return out;
}

std::string lower_case(std::string_view text) { return mapped(text, LCMAP_LOWERCASE); }
// The system maps one character to one; the upper cases that are longer
// (German sharp s, the Latin ligatures) are spelt out first, as Unicode's
// special casing and GLib on Linux give them.
std::string upper_case_text(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> LONGER[] = {
        {"\xC3\x9F", "SS"},      {"\xEF\xAC\x80", "FF"},  {"\xEF\xAC\x81", "FI"}, {"\xEF\xAC\x82", "FL"},
        {"\xEF\xAC\x83", "FFI"}, {"\xEF\xAC\x84", "FFL"}, {"\xEF\xAC\x85", "ST"}, {"\xEF\xAC\x86", "ST"},
    };
    std::string spelt = make_valid_utf8(text);
    for (const auto& [from, to] : LONGER) {
        for (std::size_t at = spelt.find(from); at != std::string::npos; at = spelt.find(from, at + to.size()))
            spelt.replace(at, from.size(), to);
    }
    return mapped(spelt, LCMAP_UPPERCASE);
}

}  // namespace ondira
