#include "platform/shown_text.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace ondira {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Control characters, format characters and the two Unicode separators that
// break a line. Format characters change how the text around them reads
// (U+202E turns "gpj.exe" into what looks like "exe.jpg") without showing.
constexpr Range HIDDEN[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool hidden_character(char32_t c) {
    for (const Range& r : HIDDEN)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// One UTF-8 sequence at the start of `s`: its code point and length, or
// nothing when the bytes there are not well-formed UTF-8 (overlong forms and
// surrogates included).
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return std::pair<char32_t, std::size_t>{b0, 1};
    std::size_t len;
    char32_t c;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() < len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return std::pair<char32_t, std::size_t>{c, len};
}

// Byte offsets where a character of `s` (valid UTF-8) starts.
bool starts_character(std::string_view s, std::size_t at) {
    return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

}  // namespace

std::string shown_name(std::string_view name) {
    std::string clean;
    clean.reserve(name.size());
    std::size_t at = 0;
    while (at < name.size()) {
        auto one = decode(name.substr(at));
        if (!one) {
            clean += HIDDEN_CHARACTER_MARK;
            ++at;
            continue;
        }
        if (hidden_character(one->first)) {
            clean += HIDDEN_CHARACTER_MARK;
        } else {
            clean.append(name.substr(at, one->second));
        }
        at += one->second;
    }
    if (clean.size() <= MAX_SHOWN_NAME) return clean;

    static constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // U+2026
    const std::size_t keep = (MAX_SHOWN_NAME - ELLIPSIS.size()) / 2;
    std::size_t head = keep;
    while (!starts_character(clean, head)) --head;
    std::size_t tail = clean.size() - keep;
    while (!starts_character(clean, tail)) ++tail;
    return clean.substr(0, head) + std::string(ELLIPSIS) + clean.substr(tail);
}

std::string escape_hidden_in_json(std::string_view json_text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    auto escape_unit = [](std::string& out, char32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(DIGITS[(unit >> shift) & 0xF]);
    };
    std::string out;
    out.reserve(json_text.size());
    std::size_t at = 0;
    while (at < json_text.size()) {
        auto one = decode(json_text.substr(at));
        if (!one) {  // not from a serializer; left as it is
            out.push_back(json_text[at++]);
            continue;
        }
        const char32_t c = one->first;
        // ASCII controls are the serializer's to escape (it does): below
        // 0x20 nothing unescaped can be inside a string anyway.
        if (c >= 0x7F && hidden_character(c)) {
            if (c > 0xFFFF) {
                const char32_t v = c - 0x10000;
                escape_unit(out, 0xD800 + (v >> 10));
                escape_unit(out, 0xDC00 + (v & 0x3FF));
            } else {
                escape_unit(out, c);
            }
        } else {
            out.append(json_text.substr(at, one->second));
        }
        at += one->second;
    }
    return out;
}

}  // namespace ondira
