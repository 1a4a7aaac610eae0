/*
 * Reads the default routes and the IPv4 addresses from the system and gives both interface indexes
 * worked out by the same helper, so that entries of the two lists can be matched by index. A
 * source that cannot be read gives an empty list.
 */
#include "platform/net_routes.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace ondira {

namespace {

// Aliases ("eth0:1") share their interface's index.
unsigned index_of(const std::string& name) {
    // Without a colon, `find` returns npos and the whole name is kept.
    std::string base = name.substr(0, name.find(':'));
    return ::if_nametoindex(base.c_str());
}

}  // namespace

std::vector<unsigned> default_route_interface_indexes() {
    std::ifstream in("/proc/net/route");
    if (!in) return {};
    // Read to the end of the stream, since files under /proc do not report their real size.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned> indexes;
    for (const auto& name : parse_default_route_interfaces(text)) {
        unsigned index = index_of(name);
        // Zero means the system knows no interface of that name, for instance when it went away
        // after the table was read.
        if (index != 0) indexes.push_back(index);
    }
    return indexes;
}

std::vector<InterfaceAddress> interface_ipv4_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An interface may be listed without an address, so the pointer is checked before its
        // family is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
        InterfaceAddress entry;
        entry.name = a->ifa_name;
        entry.index = index_of(entry.name);
        sockaddr_in in{};
        // Copied rather than cast, which avoids reading through a pointer of another type.
        std::memcpy(&in, a->ifa_addr, sizeof in);
        std::memcpy(entry.ipv4.data(), &in.sin_addr.s_addr, 4);  // network order = dotted order
        addresses.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace ondira
