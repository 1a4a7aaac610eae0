#pragma once

#include <cstdint>

namespace ondira {

// The receiver's TCP port: announced by discovery, probed by the monitor,
// dialled by the sender.
inline constexpr std::uint16_t TRANSFER_PORT = 4455;

}  // namespace ondira
