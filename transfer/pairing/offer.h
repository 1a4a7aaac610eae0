// "Associer cet appareil" in the question about an incoming transfer: when
// the answer is offered, and the pairing it starts with the sender.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/device_info.h"
#include "core/ports.h"
#include "transfer/channel/peer_identity.h"
#include "transfer/trust/peer_trust.h"

namespace ondira {

// The device to pair with, or empty when pairing cannot work or is not
// needed: the sender must have proved a key over version 2, be neither
// paired already nor suspect, and exactly one version 2 device must be
// announced at its address (`at_address`: the records announced there), so
// that the pairing reaches the device that sent.
std::string pairing_offer(const PeerIdentity& peer, const PeerTrust& trust, const std::vector<DeviceInfo>& at_address);
// The same, from the device registry.
std::string pairing_offer(const PeerIdentity& peer, const PeerTrust& trust, const std::string& address,
                          const AppState& state);

// Starts the pairing with `device_id` (this side initiates) on a thread of
// its own and returns at once. Only the device that proved `sender_key` is
// paired with. One such pairing runs at a time per process: false, and
// nothing started, while one still runs.
bool start_pairing_with_sender(const AppHandle& handle, const std::string& device_id, const PublicKey& sender_key,
                               std::uint16_t port = TRANSFER_PORT);

// Whether a pairing started above still runs (tests wait on it).
bool pairing_with_sender_runs();

}  // namespace ondira
