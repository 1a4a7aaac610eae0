// What the receiver can say about who sends: a paired device that proved its
// key, a device that presents a paired device's id without its key, or
// nobody in particular.
#pragma once

#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "store/trusted_devices.h"
#include "transfer/channel/peer_identity.h"

namespace ondira {

inline constexpr char TRUST_TRUSTED[] = "trusted";
inline constexpr char TRUST_UNVERIFIED[] = "unverified";
inline constexpr char TRUST_WARNING[] = "warning";

inline constexpr char TRUSTED_DEVICE_TEXT[] = "Appareil de confiance";

struct PeerTrust {
    std::string trust = TRUST_UNVERIFIED;
    // The paired device it is (trusted) or claims to be (warning).
    std::string trusted_id;
    std::string trusted_name;
    // An unverified sender: the name the one device announced at its
    // address gives (as announced, cleaned when shown); empty when none or
    // several are announced there.
    std::string announced_name{};
};

// `announced_ids`: the ids the devices at the sender's address announce. A
// proven key decides alone; without one, an announced id of a paired device
// is an impostor's (or the paired device speaking version 1 only, which
// cannot prove itself either way).
PeerTrust classify_peer(const PeerIdentity& peer, const std::vector<TrustedDevice>& trusted,
                        const std::vector<std::string>& announced_ids);
// The same, from the stores and the device registry.
PeerTrust classify_peer(const PeerIdentity& peer, const std::string& address, const AppState& state);

// Adds the trust fields and its paragraph (before the closing question) to
// an incoming-transfer question.
void apply_trust(AcceptQuestion& question, const PeerTrust& trust);

}  // namespace ondira
