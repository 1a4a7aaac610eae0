// The device registry: the map from device id to DeviceInfo kept in
// AppState, read as a list and pushed to the page as "device://changed".
// Which devices are paired is the store's to say (store/trusted_devices.h
// passes it in, and gives the forms every caller uses).
#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/device_info.h"

namespace ondira {

inline constexpr const char* DEVICE_CHANGED_EVENT = "device://changed";

// Copies of every record, taken under the lock, in the map's order.
std::vector<DeviceInfo> devices_snapshot(const AppState& state);

// Each record with "trusted": whether its announced id is among
// `trusted_ids` and it speaks the version that proves a key.
nlohmann::ordered_json devices_to_json(const std::vector<DeviceInfo>& devices,
                                       const std::set<std::string>& trusted_ids);

}  // namespace ondira
