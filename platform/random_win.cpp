#include "platform/random.h"

// The Windows headers depend on their order (winsock2.h ahead of windows.h,
// windows.h ahead of the API headers): kept as written.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <openssl/rand.h>
// clang-format on

#include <limits>

namespace ondira {

bool random_bytes(void* buf, std::size_t len) {
    if (len > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    if (RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(len)) == 1) return true;
    // OpenSSL's DRBG failed to seed: ask the system's generator directly.
    return BCRYPT_SUCCESS(
        ::BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace ondira
