// The device registry: the map from device id to DeviceInfo kept in
// AppState, read as a list and pushed to the page as "device://changed".
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/device_info.h"

namespace ondira {

inline constexpr const char* DEVICE_CHANGED_EVENT = "device://changed";

// Copies of every record, taken under the lock, in the map's order.
std::vector<DeviceInfo> devices_snapshot(const AppState& state);

nlohmann::ordered_json devices_to_json(const std::vector<DeviceInfo>& devices);

// Emits the whole current list; a failure to emit is ignored (the next change
// sends the full list again). Never call this while holding a member lock.
void emit_devices_changed(const AppHandle& handle);

}  // namespace ondira
