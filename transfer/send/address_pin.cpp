/*
 * Finds the paired device announced at a bare address by joining the announced devices to the
 * trusted ones on their id, and binds a send request to that device's key.
 */
#include "transfer/send/address_pin.h"

#include <algorithm>

namespace ondira {

std::optional<TrustedDevice> trusted_device_at(std::string_view address, const std::vector<DeviceInfo>& devices,
                                               const std::vector<TrustedDevice>& trusted) {
    std::optional<TrustedDevice> quiet;
    for (const DeviceInfo& d : devices) {
        if (d.ip.empty() || d.ip != address) continue;
        auto it = std::find_if(trusted.begin(), trusted.end(), [&](const TrustedDevice& t) { return t.id == d.id; });
        if (it == trusted.end()) continue;
        if (d.online) return *it;
        // Only the first offline match is kept; the loop goes on, since a later online one still
        // wins.
        if (!quiet) quiet = *it;
    }
    return quiet;
}

std::optional<TrustedDevice> trusted_device_at(std::string_view address, const AppState& state) {
    std::vector<TrustedDevice> trusted = load_trusted_devices();
    if (trusted.empty()) return std::nullopt;
    std::vector<DeviceInfo> devices = state.devices->with([](const std::map<std::string, DeviceInfo>& all) {
        std::vector<DeviceInfo> list;
        for (const auto& [id, info] : all) list.push_back(info);
        return list;
    });
    return trusted_device_at(address, devices, trusted);
}

void pin_send(SendRequest& request, const TrustedDevice& device) {
    request.device_id = device.id;
    request.expected_peer_key = device.key;
    // Raises but never lowers: 1 becomes 2, 3 stays 3. attempt_send refuses a request with an
    // expected key and a protocol below 2 before connecting.
    request.peer_protocol = std::max(request.peer_protocol, 2);
}

}  // namespace ondira
