// The device record shared by the registry, the device events, the sender's
// address look-up and the local-device description.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace ondira {

inline constexpr const char* DEVICE_GRADIENT = "from-indigo-500 to-blue-600";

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
    std::string gradient = DEVICE_GRADIENT;
    // The newest channel version the device announced (1 when it announced none).
    int protocol = 1;
    // The device's announcement has gone (a goodbye, its records expired, or
    // another device took its instance name): whatever answers at its old
    // address is not it, so a probe no longer brings it online. A new
    // announcement clears it. Not shown to the page.
    bool announcement_ended = false;

    bool operator==(const DeviceInfo&) const = default;
};

// Keys in field order (nlohmann::ordered_json keeps insertion order).
inline nlohmann::ordered_json device_to_json(const DeviceInfo& d) {
    nlohmann::ordered_json j;
    j["id"] = d.id;
    j["name"] = d.name;
    j["initials"] = d.initials;
    j["kind"] = d.kind;
    j["os"] = d.os;
    j["online"] = d.online;
    j["conn"] = d.conn;
    j["ping"] = d.ping;
    j["ip"] = d.ip;
    j["gradient"] = d.gradient;
    j["protocol"] = d.protocol;
    return j;
}

// What a command says of a device id that the registry does not hold.
inline constexpr char DEVICE_NOT_FOUND_ERROR[] = "Appareil introuvable";

}  // namespace ondira
