/*
 * Reads the kernel's IPv4 routing table and the interface address list. The table's text is parsed
 * apart from the file access, so the parser works on any string. Both public queries turn names
 * into indexes through the same helper, so a route and an address on the same interface can be
 * matched by index. A failed read gives an empty list, not an error.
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

// Runs of blanks count as one separator, and leading or trailing ones add no empty field. The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Aliases ("eth0:1") share their interface's index.
unsigned index_of(const std::string& name) {
    // Without a colon, find returns npos and substr keeps the whole name. if_nametoindex gives 0
    // for a name it does not know.
    std::string base = name.substr(0, name.find(':'));
    return ::if_nametoindex(base.c_str());
}

}  // namespace

std::vector<std::string> parse_default_route_interfaces(std::string_view route_table) {
    std::vector<std::string> names;
    bool header = true;
    while (!route_table.empty()) {
        std::size_t end = route_table.find('\n');
        std::string_view line = route_table.substr(0, end);
        // A last line without a line break uses up the rest, which ends the loop.
        route_table.remove_prefix(end == std::string_view::npos ? route_table.size() : end + 1);
        if (header) {  // "Iface Destination Gateway ..."
            header = false;
            continue;
        }
        auto fields = fields_of(line);
        if (fields.size() < 2) continue;
        // The second column is the destination in hex. An interface with two default routes is
        // listed twice.
        if (fields[1] == "00000000") names.emplace_back(fields[0]);
    }
    return names;
}

std::vector<unsigned> default_route_interface_indexes() {
    std::ifstream in("/proc/net/route");
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned> indexes;
    for (const auto& name : parse_default_route_interfaces(text)) {
        unsigned index = index_of(name);
        // The interface may have gone since the table was read; 0 is never a real index.
        if (index != 0) indexes.push_back(index);
    }
    return indexes;
}

std::vector<InterfaceAddress> interface_ipv4_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // getifaddrs may list an interface with a null ifa_addr, so that test has to come before
        // the family is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr)
            continue;
        InterfaceAddress entry;
        entry.name = a->ifa_name;
        entry.index = index_of(entry.name);
        sockaddr_in in{};
        std::memcpy(&in, a->ifa_addr, sizeof in);
        std::memcpy(entry.ipv4.data(), &in.sin_addr.s_addr, 4);  // network order = dotted order
        addresses.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace ondira
