// The device record shared by the registry, the device events, the sender's
// address look-up and the local-device description.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_record.h"

namespace ondira {

struct DeviceInfo {
    std::string id;
    std::string name;
    std::string initials;
    std::string kind = "desktop";
    std::string os;
    bool online = false;
    std::string conn = "LAN";
    std::uint32_t ping = 0;
    std::string ip;
    // The colours of the device's card on the page; discovery fills it.
    std::string gradient;
    // The newest channel version the device announced (1 when it announced none).
    int protocol = 1;
    // The device's announcement has gone (a goodbye, its records expired, or
    // another device took its instance name): whatever answers at its old
    // address is not it, so a probe no longer brings it online. A new
    // announcement clears it. Not shown to the page.
    bool announcement_ended = false;
    // It also announced streams (version 3, a batch per connection). Kept
    // apart from `protocol`, which the page reads as the pairing version.
    bool streams = false;

    bool operator==(const DeviceInfo&) const = default;
};

// Keys in field order.
inline nlohmann::ordered_json device_to_json(const DeviceInfo& d) {
    return json_record({{"id", d.id},
                        {"name", d.name},
                        {"initials", d.initials},
                        {"kind", d.kind},
                        {"os", d.os},
                        {"online", d.online},
                        {"conn", d.conn},
                        {"ping", d.ping},
                        {"ip", d.ip},
                        {"gradient", d.gradient},
                        {"protocol", d.protocol}});
}

// What a command says of a device id that the registry does not hold.
inline constexpr char DEVICE_NOT_FOUND_ERROR[] = "Appareil introuvable";

}  // namespace ondira
