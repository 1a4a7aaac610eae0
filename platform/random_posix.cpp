/*
 * Fills a buffer from OpenSSL, or from getrandom when OpenSSL fails.
 */
#include "platform/random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <limits>

namespace ondira {

bool random_bytes(void* buf, std::size_t len) {
    // RAND_bytes takes an int length, so a larger one is refused before the cast.
    if (len > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    if (RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(len)) == 1) return true;
    // OpenSSL's DRBG failed to seed: fall back to the kernel directly.
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    while (got < len) {
        ssize_t n = ::getrandom(p + got, len - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // getrandom may return fewer bytes than asked; the loop continues behind them.
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace ondira
