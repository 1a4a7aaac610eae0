/*
 * Wraps OpenSSL for X25519, HKDF, HMAC, SHA-256 and AES-256-GCM, and reports each library failure
 * as false or an empty key. X25519Secret owns one reference to an EVP_PKEY, kept as a void pointer
 * so that the header needs no OpenSSL include; the agreement that takes raw bytes builds a
 * temporary one and calls the other overload. Seal and open follow the order GCM demands: key and
 * nonce, associated data, text, then the tag. The only state shared between calls is the cached
 * cipher.
 */
#include "transfer/crypto/primitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/secret.h"

namespace ondira {
namespace {

// These deleters let every early return below release its library object.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    // EVP_CIPHER_CTX_free clears the expanded key schedule.
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// Fetched once: an implicit fetch on every frame costs a provider lookup.
const EVP_CIPHER* aes256gcm() {
    // Initialised once, even with several threads calling, and kept for the life of the process. A
    // failed fetch is cached too, so seal and open test for null.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

// EVP update calls take an int length, so long inputs go in steps.
constexpr std::size_t UPDATE_STEP = std::size_t{1} << 30;

using UpdateFn = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

// For 2.5 GiB the steps are 1, 1 and 0.5 GiB, each within an int. A length of zero makes no call
// and succeeds. GCM works as a stream, so each update must write as many bytes as it read, and in
// and out may be the same buffer.
bool update_all(EVP_CIPHER_CTX* ctx, UpdateFn update, const std::uint8_t* in, std::uint8_t* out, std::size_t len) {
    for (std::size_t done = 0; done < len;) {
        int step = static_cast<int>(std::min(UPDATE_STEP, len - done));
        int written = 0;
        if (update(ctx, out + done, &written, in + done, step) != 1 || written != step) return false;
        done += static_cast<std::size_t>(step);
    }
    return true;
}

Pkey x25519_private(std::span<const std::uint8_t, X25519_KEY_LEN> secret) {
    // The library copies the secret into memory it clears when freed.
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
}

}  // namespace

// On failure key_ is null, which operator bool reports and the other members tolerate.
X25519Secret::X25519Secret(std::span<const std::uint8_t, X25519_KEY_LEN> secret)
    : key_(x25519_private(secret).release()) {}

// The source is emptied, or both destructors would drop the same reference.
X25519Secret::X25519Secret(X25519Secret&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }

X25519Secret& X25519Secret::operator=(X25519Secret&& other) noexcept {
    // Without this test a self-move would free the key and then keep the dangling pointer.
    if (this != &other) {
        reset();
        key_ = other.key_;
        other.key_ = nullptr;
    }
    return *this;
}

X25519Secret::~X25519Secret() { reset(); }

// Drops this handle's reference; the key itself goes with the last one. A null key_ is accepted,
// so a second call is harmless.
void X25519Secret::reset() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
    key_ = nullptr;
}

// Both handles refer to one EVP_PKEY, and each drops its own reference. The result is empty if
// this object is empty or the count could not be raised, so callers need to test it.
X25519Secret X25519Secret::share() const {
    X25519Secret copy;
    if (key_ != nullptr && EVP_PKEY_up_ref(static_cast<EVP_PKEY*>(key_)) == 1) copy.key_ = key_;
    return copy;
}

bool X25519Secret::public_key(std::span<std::uint8_t, X25519_KEY_LEN> out) const {
    if (key_ == nullptr) return false;
    // The length goes in as the capacity and comes back as the bytes written.
    std::size_t len = out.size();
    return EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), out.data(), &len) == 1 && len == out.size();
}

bool x25519_public_key(std::span<const std::uint8_t, X25519_KEY_LEN> secret,
                       std::span<std::uint8_t, X25519_KEY_LEN> public_key) {
    // If the key cannot be taken in, the temporary is empty and public_key returns false.
    return X25519Secret(secret).public_key(public_key);
}

bool x25519_shared_secret(std::span<const std::uint8_t, X25519_KEY_LEN> secret,
                          std::span<const std::uint8_t, X25519_KEY_LEN> peer_public,
                          std::span<std::uint8_t, X25519_KEY_LEN> shared) {
    // Takes the secret in on each call; for repeated agreements keep an X25519Secret and use the
    // overload below.
    return x25519_shared_secret(X25519Secret(secret), peer_public, shared);
}

bool x25519_shared_secret(const X25519Secret& secret, std::span<const std::uint8_t, X25519_KEY_LEN> peer_public,
                          std::span<std::uint8_t, X25519_KEY_LEN> shared) {
    auto* own = static_cast<EVP_PKEY*>(secret.key_);
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
    if (own == nullptr || !peer) {
        // Both failure paths clear the output, so a caller that misses the result does not go on
        // with stale bytes.
        wipe(shared);
        return false;
    }
    // The context holds its own reference to the key; the caller's handle stays as it was.
    PkeyCtx ctx(EVP_PKEY_CTX_new(own, nullptr));
    std::size_t len = shared.size();
    // OpenSSL fails the derivation when the result is all zeros; that
    // refusal is kept, since such a "shared" secret is known to everyone.
    bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
              EVP_PKEY_derive(ctx.get(), shared.data(), &len) == 1 && len == shared.size();
    if (!ok) wipe(shared);
    return ok;
}

bool hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) return false;
    KdfCtx ctx(EVP_KDF_CTX_new(kdf));
    // The context keeps its own reference to the algorithm, so this one can go at once, before the
    // null test.
    EVP_KDF_free(kdf);
    if (!ctx) return false;
    // OSSL_PARAM wants non-const pointers; the KDF only reads these.
    char digest[] = "SHA256";
    // No mode is given, so HKDF runs its default, extract then expand. The digest length of 0
    // makes the library measure the string, and the end marker must stay last.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    // The context copies the key and clears its copy when freed.
    bool ok = EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
    // HKDF-SHA256 yields at most 255 * 32 = 8160 bytes; a longer request fails and ends here.
    if (!ok) wipe(out);
    return ok;
}

bool sha256(std::span<const std::uint8_t> data, std::span<std::uint8_t, 32> out) {
    unsigned int len = 0;
    return EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) == 1 && len == out.size();
}

bool hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                 std::span<std::uint8_t, 32> out) {
    // HMAC takes the key length as an int, so a larger size would be cut by the cast.
    if (key.size() > INT_MAX) return false;
    unsigned int len = 0;
    bool ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
                   &len) != nullptr &&
              len == out.size();
    if (!ok) wipe(out);
    return ok;
}

// Associated data goes in as an update with no output buffer.
static bool add_associated_data(EVP_CIPHER_CTX* ctx, UpdateFn update, std::span<const std::uint8_t> ad) {
    // To GCM, empty associated data is the same as none, so the tag does not change.
    if (ad.empty()) return true;
    if (ad.size() > INT_MAX) return false;
    int written = 0;
    return update(ctx, nullptr, &written, ad.data(), static_cast<int>(ad.size())) == 1;
}

// A nonce must not repeat under one key, or GCM loses both secrecy and authenticity. The caller
// ensures this, as NoiseXX does with its counter.
bool aes256gcm_seal(std::span<const std::uint8_t, AES256_KEY_LEN> key,
                    std::span<const std::uint8_t, GCM_NONCE_LEN> nonce, std::span<const std::uint8_t> in,
                    std::uint8_t* out, std::span<std::uint8_t, GCM_TAG_BYTES> tag, std::span<const std::uint8_t> ad) {
    const EVP_CIPHER* cipher = aes256gcm();
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || !ctx) return false;
    // The default GCM nonce length is the 12 bytes used here.
    if (EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr) != 1) {
        return false;
    }
    // Associated data has to come before the text, since the tag is computed over the two in that
    // order.
    if (!add_associated_data(ctx.get(), EVP_EncryptUpdate, ad)) return false;
    if (!update_all(ctx.get(), EVP_EncryptUpdate, in.data(), out, in.size())) return false;
    int final_len = 0;
    // GCM has no padding, so the final call writes no bytes; it completes the tag, which can only
    // be read afterwards.
    if (EVP_EncryptFinal_ex(ctx.get(), out + in.size(), &final_len) != 1 || final_len != 0) {
        return false;
    }
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
}

bool aes256gcm_open(std::span<const std::uint8_t, AES256_KEY_LEN> key,
                    std::span<const std::uint8_t, GCM_NONCE_LEN> nonce, std::span<std::uint8_t> data,
                    std::span<const std::uint8_t, GCM_TAG_BYTES> tag, std::span<const std::uint8_t> ad) {
    const EVP_CIPHER* cipher = aes256gcm();
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || !ctx) return false;
    if (EVP_DecryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr) != 1) {
        return false;
    }
    if (!add_associated_data(ctx.get(), EVP_DecryptUpdate, ad)) return false;
    // Plaintext lands in data before the tag is checked, which is why the caller must discard it
    // on false; decrypt_and_hash wipes it.
    if (!update_all(ctx.get(), EVP_DecryptUpdate, data.data(), data.data(), data.size())) {
        return false;
    }
    // The expected tag must be set before the final call compares it. The control call takes a
    // non-const pointer but only reads through it here.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                            const_cast<std::uint8_t*>(tag.data())) != 1) {
        return false;
    }
    // The final call checks the tag with a constant-time comparison.
    int final_len = 0;
    return EVP_DecryptFinal_ex(ctx.get(), data.data() + data.size(), &final_len) == 1;
}

}  // namespace ondira
