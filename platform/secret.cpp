/*
 * Wipes and compares bytes through OpenSSL.
 */
#include "platform/secret.h"

#include <openssl/crypto.h>

namespace ondira {

void wipe(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Sizes first: CRYPTO_memcmp reads a.size() bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ondira
