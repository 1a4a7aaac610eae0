#include "transfer/crypto/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace ondira {
namespace {

// A digest context fails only when memory or libcrypto itself is gone; an
// empty digest text would silently turn verification off, so stop instead.
[[noreturn]] void digest_unusable() { std::abort(); }

const EVP_MD* sha256_md() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

EVP_MD_CTX* ctx_of(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || sha256_md() == nullptr || EVP_DigestInit_ex2(ctx_of(ctx_), sha256_md(), nullptr) != 1) {
        digest_unusable();
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_of(ctx_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(ctx_of(ctx_), bytes.data(), bytes.size()) != 1) digest_unusable();
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_of(ctx_), digest, &len) != 1 || len != 32) digest_unusable();
    // Ready for another message, as a fresh object would be.
    if (EVP_DigestInit_ex2(ctx_of(ctx_), sha256_md(), nullptr) != 1) digest_unusable();
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text(2 * len, '0');
    for (unsigned int i = 0; i < len; ++i) {
        text[2 * i] = HEX[digest[i] >> 4];
        text[2 * i + 1] = HEX[digest[i] & 0x0F];
    }
    return text;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish_hex();
}

}  // namespace ondira
