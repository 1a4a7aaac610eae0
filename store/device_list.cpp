#include "store/device_list.h"

#include <exception>
#include <set>
#include <string>

#include "store/trusted_devices.h"

namespace ondira {

namespace {

std::set<std::string> trusted_ids() {
    std::set<std::string> ids;
    for (const TrustedDevice& d : load_trusted_devices()) ids.insert(d.id);
    return ids;
}

}  // namespace

nlohmann::ordered_json devices_to_json(const std::vector<DeviceInfo>& devices) {
    // Nothing to mark: the trusted devices' file is not even read.
    return devices_to_json(devices, devices.empty() ? std::set<std::string>() : trusted_ids());
}

void emit_devices_changed(const AppHandle& handle) {
    try {
        handle.emit(DEVICE_CHANGED_EVENT, devices_to_json(devices_snapshot(handle.state)));
    } catch (const std::exception&) {
        // Only the page's view is stale; the next change resends everything.
    }
}

}  // namespace ondira
