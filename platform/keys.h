// The 32-byte keys and digests, named once for every floor: the device key
// is stored below the channel that uses it, and the trusted devices' file
// holds the public keys the channel proves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/secret.h"

namespace ondira {

inline constexpr std::size_t KEY_BYTES = 32;

// An X25519 public key: no secret, compared and stored freely.
using PublicKey = std::array<std::uint8_t, KEY_BYTES>;
// An X25519 private key.
using PrivateKey = Secret<KEY_BYTES>;
// A key of AES-256-GCM, HMAC-SHA256 or HKDF, and the shared secret of a key
// agreement it is derived from.
using SymmetricKey = Secret<KEY_BYTES>;
// A SHA-256 digest that is no secret: the handshake's transcript hash, a
// pairing commitment.
using Digest = std::array<std::uint8_t, KEY_BYTES>;

}  // namespace ondira
