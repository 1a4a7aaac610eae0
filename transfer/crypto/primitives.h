// The few primitives the channel is built from, each a thin wrapper over
// OpenSSL EVP. Callers own every buffer and wipe the secret ones; nothing
// here keeps key material once it returns, except an X25519Secret, which
// its owner holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ondira {

inline constexpr std::size_t X25519_KEY_LEN = 32;
inline constexpr std::size_t AES256_KEY_LEN = 32;
inline constexpr std::size_t GCM_NONCE_LEN = 12;
inline constexpr std::size_t GCM_TAG_BYTES = 16;

// An X25519 private key taken in once. Taking a key in computes its public
// half (a full scalar multiplication), so a key used for several agreements
// (the handshake's static and ephemeral keys) is taken in once rather than
// at each agreement. The library clears its copy when the key is dropped.
class X25519Secret {
public:
    X25519Secret() = default;
    explicit X25519Secret(std::span<const std::uint8_t, X25519_KEY_LEN> secret);
    X25519Secret(X25519Secret&& other) noexcept;
    X25519Secret& operator=(X25519Secret&& other) noexcept;
    X25519Secret(const X25519Secret&) = delete;
    X25519Secret& operator=(const X25519Secret&) = delete;
    ~X25519Secret();

    // False when the library failed to take the key in (or after reset()).
    explicit operator bool() const { return key_ != nullptr; }
    bool public_key(std::span<std::uint8_t, X25519_KEY_LEN> out) const;
    // The same key under a second handle (the library counts its users),
    // for one more owner that may use it from another thread.
    X25519Secret share() const;
    void reset();

private:
    friend bool x25519_shared_secret(const X25519Secret&, std::span<const std::uint8_t, X25519_KEY_LEN>,
                                     std::span<std::uint8_t, X25519_KEY_LEN>);
    void* key_ = nullptr;  // EVP_PKEY
};

// public_key = X25519(secret, 9). False only when the library fails.
bool x25519_public_key(std::span<const std::uint8_t, X25519_KEY_LEN> secret,
                       std::span<std::uint8_t, X25519_KEY_LEN> public_key);

// shared = X25519(secret, peer_public). False when the library fails or the
// result is all zeros (the peer sent a low-order point); `shared` is wiped then.
bool x25519_shared_secret(std::span<const std::uint8_t, X25519_KEY_LEN> secret,
                          std::span<const std::uint8_t, X25519_KEY_LEN> peer_public,
                          std::span<std::uint8_t, X25519_KEY_LEN> shared);
// The same with a key taken in already: one scalar multiplication.
bool x25519_shared_secret(const X25519Secret& secret, std::span<const std::uint8_t, X25519_KEY_LEN> peer_public,
                          std::span<std::uint8_t, X25519_KEY_LEN> shared);

// HKDF-SHA256 extract-then-expand into out (at most 255 * 32 bytes).
bool hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

// SHA-256 of `data`; HMAC-SHA256 of `data` under `key`.
bool sha256(std::span<const std::uint8_t> data, std::span<std::uint8_t, 32> out);
bool hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                 std::span<std::uint8_t, 32> out);

// AES-256-GCM with associated data `ad` (the frames use none). `out`
// receives in.size() bytes of ciphertext (it may alias `in` exactly) and
// `tag` the 16-byte tag.
bool aes256gcm_seal(std::span<const std::uint8_t, AES256_KEY_LEN> key,
                    std::span<const std::uint8_t, GCM_NONCE_LEN> nonce, std::span<const std::uint8_t> in,
                    std::uint8_t* out, std::span<std::uint8_t, GCM_TAG_BYTES> tag,
                    std::span<const std::uint8_t> ad = {});

// Decrypts `data` in place and verifies the tag (the library compares in
// constant time). On false the contents of `data` must not be used.
bool aes256gcm_open(std::span<const std::uint8_t, AES256_KEY_LEN> key,
                    std::span<const std::uint8_t, GCM_NONCE_LEN> nonce, std::span<std::uint8_t> data,
                    std::span<const std::uint8_t, GCM_TAG_BYTES> tag, std::span<const std::uint8_t> ad = {});

}  // namespace ondira
