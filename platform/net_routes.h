// The two views of the system's network configuration that the choice of
// the local address needs: which interfaces carry a default route, and which
// IPv4 addresses each interface has, both in the system's own order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondira {

struct InterfaceAddress {
    std::string name;    // interface name as listed ("eth0", "eth0:1")
    unsigned index = 0;  // interface index, 0 when unknown
    std::array<std::uint8_t, 4> ipv4{};
};

// Interface names of the default routes (destination 00000000) in table
// order, from the text of /proc/net/route. Malformed lines are skipped.
std::vector<std::string> parse_default_route_interfaces(std::string_view route_table);

// Indexes of the interfaces carrying a default route, in table order; empty
// when the table cannot be read.
std::vector<unsigned> default_route_interface_indexes();

// Every IPv4 address of every interface, in the order getifaddrs lists them.
std::vector<InterfaceAddress> interface_ipv4_addresses();

}  // namespace ondira
