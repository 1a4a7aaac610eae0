// This computer as the rest of the system sees it: the IPv4 address to
// announce and show, and its DeviceInfo record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/device_info.h"
#include "discovery/mdns_service.h"
#include "platform/net_routes.h"

namespace ondira {

// The colours of every device's card on the page (its style classes), for
// the devices discovery lists and for this one.
inline constexpr const char* DEVICE_GRADIENT = "from-indigo-500 to-blue-600";

// Not 0.0.0.0, not loopback (127/8), not link-local (169.254/16).
bool is_usable_ipv4(const mdns::Ipv4& address);

// The choice itself, on already listed system data: the first IPv4 address
// of an interface carrying a default route, if usable; else the first usable
// address of any interface.
std::optional<mdns::Ipv4> choose_local_ipv4(const std::vector<unsigned>& default_route_indexes,
                                            const std::vector<InterfaceAddress>& addresses);

// Reads the routing table and the interface addresses on every call.
std::optional<mdns::Ipv4> local_ipv4();

std::string ipv4_text(const mdns::Ipv4& address);

// The record of this computer, from the settings and the current addresses.
DeviceInfo get_local_device();

}  // namespace ondira
