/*
 * Checks UTF-8 strictly, and repairs bytes by running the same check on one candidate sequence at
 * a time.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace ondira {

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t cp;
        // C0 and C1 could only begin overlong forms of ASCII, and F5 upwards would pass U+10FFFF;
        // these and stray continuation bytes are refused below.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else return false;
        // The sequence needs extra + 1 bytes, so this keeps p[i] inside the text.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Refuses overlong forms and surrogates: E0 80 AF would decode to 0x2F, below 0x800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

// Replaces each byte that does not start a valid UTF-8 sequence with U+FFFD,
// so the header (JSON, hence UTF-8) can always carry the name.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t len = 1;
        auto lead = static_cast<unsigned char>(bytes[i]);
        // Only a guess at the length; is_valid_utf8 decides.
        if (lead >= 0xF0) len = 4;
        else if (lead >= 0xE0) len = 3;
        else if (lead >= 0xC0) len = 2;
        if (i + len <= bytes.size() && is_valid_utf8(bytes.substr(i, len))) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // Moves one byte, not len, so a good character after a broken start survives: E2 82 41
            // gives two U+FFFD, then "A".
            i += 1;
        }
    }
    return out;
}

}  // namespace ondira
