/*
 * Turns sixteen random bytes into UUID text, and aborts rather than return a predictable id.
 */
#include "platform/random.h"

#include <cstdio>
#include <cstdlib>

namespace ondira {

std::string new_uuid_v4() {
    unsigned char b[16] = {};
    if (!random_bytes(b, sizeof b)) std::abort();  // no entropy at all: nothing sane to do
    // The high nibble becomes the version: 0xB7 turns into 0x47.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 32 digits, 4 hyphens and the terminator.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(out, 36);
}

}  // namespace ondira
