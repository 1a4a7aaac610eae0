#include "transfer/pairing/offer.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/detached_thread.h"
#include "platform/diagnostics.h"
#include "transfer/pairing/initiator.h"

namespace ondira {

namespace {

// The user answers each pairing on both screens: one at a time is plenty,
// and a peer cannot make this side open connections without bound.
std::atomic<bool> pairing_runs{false};

}  // namespace

std::string pairing_offer(const PeerIdentity& peer, const PeerTrust& trust, const std::vector<DeviceInfo>& at_address) {
    if (peer.version < 2 || !peer.static_key || trust.trust != TRUST_UNVERIFIED) return {};
    std::string found;
    for (const DeviceInfo& device : at_address) {
        if (device.protocol < 2) continue;
        if (!found.empty()) return {};  // which of them sent cannot be told
        found = device.id;
    }
    return found;
}

std::string pairing_offer(const PeerIdentity& peer, const PeerTrust& trust, const std::string& address,
                          const AppState& state) {
    std::vector<DeviceInfo> at_address = state.devices->with([&](const std::map<std::string, DeviceInfo>& devices) {
        std::vector<DeviceInfo> found;
        for (const auto& [id, info] : devices)
            if (info.ip == address) found.push_back(info);
        return found;
    });
    return pairing_offer(peer, trust, at_address);
}

bool start_pairing_with_sender(const AppHandle& handle, const std::string& device_id, const PublicKey& sender_key,
                               std::uint16_t port) {
    if (pairing_runs.exchange(true)) return false;
    try {
        // Detached like the pairing the page starts: it holds its own copy
        // of the handle, and ends within the pairing's own time limits.
        start_detached([handle, device_id, sender_key, port] {
            auto paired = pair_with_device(handle, device_id, port, sender_key);
            if (!paired) log_net("pairing with the sender failed: " + paired.error());
            pairing_runs.store(false);
        });
    } catch (const std::system_error&) {
        pairing_runs.store(false);
        return false;
    }
    return true;
}

bool pairing_with_sender_runs() { return pairing_runs.load(); }

}  // namespace ondira
