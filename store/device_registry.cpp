#include "store/device_registry.h"

#include <exception>
#include <set>

#include "store/trusted_devices.h"

namespace ondira {

std::vector<DeviceInfo> devices_snapshot(const AppState& state) {
    return state.devices->with([](const std::map<std::string, DeviceInfo>& devices) {
        std::vector<DeviceInfo> list;
        list.reserve(devices.size());
        for (const auto& [id, device] : devices) list.push_back(device);
        return list;
    });
}

nlohmann::ordered_json devices_to_json(const std::vector<DeviceInfo>& devices) {
    // Marked by the id it announces: the list cannot check keys, the
    // receive question and the pinned send do. An announcement of version 1
    // alone cannot be the paired device, which holds a key and says so.
    std::set<std::string> trusted;
    if (!devices.empty())
        for (const TrustedDevice& d : load_trusted_devices()) trusted.insert(d.id);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& device : devices) {
        nlohmann::ordered_json record = device_to_json(device);
        record["trusted"] = trusted.count(device.id) != 0 && device.protocol >= 2;
        list.push_back(std::move(record));
    }
    return list;
}

void emit_devices_changed(const AppHandle& handle) {
    try {
        handle.emit(DEVICE_CHANGED_EVENT, devices_to_json(devices_snapshot(handle.state)));
    } catch (const std::exception&) {
        // Only the page's view is stale; the next change resends everything.
    }
}

}  // namespace ondira
