// This installation's long-term key pair, kept beside `device_id`. It is what
// a paired device recognises us by; losing it only means pairing again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/keys.h"

namespace ondira {

struct DeviceKeyPair {
    PrivateKey private_key;
    PublicKey public_key{};
};

inline constexpr char DEVICE_KEY_FILE[] = "device_key";

// The pair for a 32-byte X25519 private key; null only when the library fails.
std::shared_ptr<const DeviceKeyPair> device_key_from_private(std::span<const std::uint8_t, 32> private_key);

// The pair stored at `path` (the raw 32-byte private key, mode 0600), or a new
// one written there when the file is missing or is not exactly 32 bytes.
// Null only when no randomness is available; a pair that cannot be stored
// still serves this run.
std::shared_ptr<const DeviceKeyPair> load_or_create_device_key(const std::filesystem::path& path);
// The same in the configuration folder; without one, a new pair every start.
std::shared_ptr<const DeviceKeyPair> load_or_create_device_key();

// SHA-256 of the public key, its first 8 bytes as lowercase hex in four
// groups of four digits: "3f2a 9c01 77be 04d2".
std::string device_fingerprint(const PublicKey& public_key);

}  // namespace ondira
