/*
 * Turns the device registry into the full list that is sent on a change: the records are copied
 * inside with(), and the JSON is built and emitted from that copy after with() has returned.
 */
#include "discovery/registry.h"

#include <exception>

namespace ondira {

std::vector<DeviceInfo> devices_snapshot(const AppState& state) {
    return state.devices->with([](const std::map<std::string, DeviceInfo>& devices) {
        std::vector<DeviceInfo> list;
        list.reserve(devices.size());
        // Walking the map yields ascending ids, so the list order is stable between calls.
        for (const auto& [id, device] : devices) list.push_back(device);
        return list;
    });
}

nlohmann::ordered_json devices_to_json(const std::vector<DeviceInfo>& devices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& device : devices) list.push_back(device_to_json(device));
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
