#include "core/device_registry.h"

namespace ondira {

std::vector<DeviceInfo> devices_snapshot(const AppState& state) {
    return state.devices->with([](const std::map<std::string, DeviceInfo>& devices) {
        std::vector<DeviceInfo> list;
        list.reserve(devices.size());
        for (const auto& [id, device] : devices) list.push_back(device);
        return list;
    });
}

nlohmann::ordered_json devices_to_json(const std::vector<DeviceInfo>& devices,
                                       const std::set<std::string>& trusted_ids) {
    // Marked by the id it announces: the list cannot check keys, the
    // receive question and the pinned send do. An announcement of version 1
    // alone cannot be the paired device, which holds a key and says so.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& device : devices) {
        nlohmann::ordered_json record = device_to_json(device);
        record["trusted"] = trusted_ids.count(device.id) != 0 && device.protocol >= 2;
        list.push_back(std::move(record));
    }
    return list;
}

}  // namespace ondira
