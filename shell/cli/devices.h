// The devices of the subcommands: which ones `--to` names, and the table
// that `list` prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device_info.h"
#include "store/trusted_devices.h"

namespace ondira {

// The dotted-quad form alone: four decimal numbers up to 255.
bool is_ipv4_text(std::string_view text);

// The online devices that `query` names: its id or its address when one
// has it, else every device whose name equals it regardless of ASCII case.
std::vector<DeviceInfo> devices_named(const std::vector<DeviceInfo>& devices, std::string_view query);

// When `query` is the stored name of paired devices (regardless of ASCII
// case), the online devices announced under those devices' ids, perhaps
// none: a name the user paired means that device, never another that
// announces the same name. Nothing when no paired device has that name.
std::optional<std::vector<DeviceInfo>> paired_devices_named(const std::vector<DeviceInfo>& devices,
                                                            const std::vector<TrustedDevice>& trusted,
                                                            std::string_view query);

// The paired devices that `query` names: the one with that id, else every
// one whose stored name equals it regardless of ASCII case.
std::vector<TrustedDevice> trusted_devices_named(const std::vector<TrustedDevice>& trusted, std::string_view query);

// One line per device under a header: name, address, system, online, round
// trip (of a device probed online); columns aligned.
std::string device_table(const std::vector<DeviceInfo>& devices);

}  // namespace ondira
