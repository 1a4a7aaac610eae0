/*
 * Supplies random bytes from OpenSSL, or from the kernel when OpenSSL fails, and builds UUID text
 * from sixteen of them.
 */
#include "platform/random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace ondira {

bool random_bytes(void* buf, std::size_t len) {
    // RAND_bytes takes its length as an int, so a larger request is refused before the cast could
    // change it.
    if (len > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    if (RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(len)) == 1) return true;
    // OpenSSL's DRBG failed to seed: fall back to the kernel directly.
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the loop carries on from where it
    // stopped.
    while (got < len) {
        ssize_t n = ::getrandom(p + got, len - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::string new_uuid_v4() {
    unsigned char b[16] = {};
    if (!random_bytes(b, sizeof b)) std::abort();  // no entropy at all: nothing sane to do
    // The top four bits become the version, 0xAB turning into 0x4B; in the next line the top two
    // bits become the variant, 0xFF turning into 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the closing null, which the returned string leaves out.
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
    return std::string(out, 36);
}

}  // namespace ondira
