// Pairing started on this device with a discovered one (the `pair_device`
// command and `ondira pair`): this side is the initiator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/ports.h"
#include "core/result.h"
#include "store/trusted_devices.h"
#include "transfer/channel/peer_identity.h"

namespace ondira {

// Blocks until the pairing ends (both users answered, one refused, or the
// time ran out). On success the device is stored and returned. With
// `expected_key`, only a device that proves that key is paired with.
Result<TrustedDevice> pair_with_device(const AppHandle& handle, const std::string& device_id,
                                       std::uint16_t port = TRANSFER_PORT,
                                       std::optional<PublicKey> expected_key = std::nullopt);

}  // namespace ondira
