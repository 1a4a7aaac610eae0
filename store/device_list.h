// The device list as the page and the command line see it: the registry's
// records (core/device_registry.h), each marked by the stored pairings.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/device_info.h"
#include "core/device_registry.h"

namespace ondira {

nlohmann::ordered_json devices_to_json(const std::vector<DeviceInfo>& devices);

// Emits the whole current list as DEVICE_CHANGED_EVENT; a failure to emit is
// ignored (the next change sends the full list again). Never call this while
// holding a member lock.
void emit_devices_changed(const AppHandle& handle);

}  // namespace ondira
