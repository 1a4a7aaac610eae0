// A send to a bare address names no device, yet the device there may be a
// paired one: then it is held to its key exactly as a send by its id is.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/device_info.h"
#include "store/trusted_devices.h"
#include "transfer/send/sender.h"

namespace ondira {

// The paired device among those announced at `address`. Any paired id
// there counts, whatever else is announced beside it: a second, unknown id
// must not let the address escape the check. Of several paired ones, one
// still online is preferred over a record that went quiet.
std::optional<TrustedDevice> trusted_device_at(std::string_view address, const std::vector<DeviceInfo>& devices,
                                               const std::vector<TrustedDevice>& trusted);
// The same, from the device registry and the trusted store.
std::optional<TrustedDevice> trusted_device_at(std::string_view address, const AppState& state);

// Makes `request` a send to `device`: its id, its stored key, version 2 at
// least (a stream when the device announced one).
void pin_send(SendRequest& request, const TrustedDevice& device);

}  // namespace ondira
