/*
 * Chooses the IPv4 address this computer shows and assembles its device record around it. Routes
 * and interface addresses are read in local_ipv4(), while choose_local_ipv4() works purely on the
 * lists passed in. get_local_device() keeps no state: each call loads the settings and addresses
 * again.
 */
#include "discovery/local_device.h"

#include <algorithm>

#include "discovery/initials.h"
#include "platform/environment.h"
#include "store/settings.h"

namespace ondira {

bool is_usable_ipv4(const mdns::Ipv4& a) {
    if (a == mdns::Ipv4{0, 0, 0, 0}) return false;
    if (a[0] == 127) return false;
    if (a[0] == 169 && a[1] == 254) return false;
    return true;
}

std::optional<mdns::Ipv4> choose_local_ipv4(const std::vector<unsigned>& default_route_indexes,
                                            const std::vector<InterfaceAddress>& addresses) {
    // The order of `addresses` decides, not that of the route indexes: for indexes {7, 3} and
    // addresses on interfaces 3, then 7, the one on 3 is tried.
    auto on_default_route = std::find_if(addresses.begin(), addresses.end(), [&](const auto& a) {
        return std::find(default_route_indexes.begin(), default_route_indexes.end(), a.index) !=
               default_route_indexes.end();
    });
    // Only the first default-route address counts; an unusable one sends us
    // to the full list rather than to the next default-route address.
    if (on_default_route != addresses.end() && is_usable_ipv4(on_default_route->ipv4)) return on_default_route->ipv4;
    for (const auto& a : addresses)
        if (is_usable_ipv4(a.ipv4)) return a.ipv4;
    return std::nullopt;
}

std::optional<mdns::Ipv4> local_ipv4() {
    return choose_local_ipv4(default_route_interface_indexes(), interface_ipv4_addresses());
}

std::string ipv4_text(const mdns::Ipv4& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

DeviceInfo get_local_device() {
    DeviceInfo d;
    d.id = "local";
    d.name = announced_device_name(load_settings());
    d.initials = local_initials(d.name);
    d.os = OS_LABEL;
    d.online = true;
    d.ping = 0;
    d.gradient = DEVICE_GRADIENT;
    auto ip = local_ipv4();
    // Loopback fails is_usable_ipv4(), so this text appears only when no interface had a usable
    // address.
    d.ip = ip ? ipv4_text(*ip) : "127.0.0.1";
    return d;
}

}  // namespace ondira
