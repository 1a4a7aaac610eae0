// The routing table and the interfaces' addresses from the IP Helper API.
#include "platform/net_routes.h"

// The Windows headers depend on their order (winsock2.h ahead of windows.h,
// windows.h ahead of the API headers): kept as written.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/windows_text.h"

namespace ondira {

// IPv4 default routes (prefix length 0), the lowest metric first: the order
// in which Windows itself would use them.
std::vector<unsigned> default_route_interface_indexes() {
    MIB_IPFORWARD_TABLE2* table = nullptr;
    if (::GetIpForwardTable2(AF_INET, &table) != NO_ERROR || table == nullptr) return {};
    std::vector<std::pair<ULONG, unsigned>> routes;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        if (row.DestinationPrefix.PrefixLength != 0) continue;
        routes.emplace_back(row.Metric, static_cast<unsigned>(row.InterfaceIndex));
    }
    ::FreeMibTable(table);
    std::stable_sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<unsigned> indexes;
    for (const auto& route : routes)
        if (std::find(indexes.begin(), indexes.end(), route.second) == indexes.end()) indexes.push_back(route.second);
    return indexes;
}

std::vector<InterfaceAddress> interface_ipv4_addresses() {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return {};
    std::vector<InterfaceAddress> addresses;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            InterfaceAddress entry;
            entry.name = a->FriendlyName != nullptr ? utf8_from_wide(a->FriendlyName) : std::string(a->AdapterName);
            entry.index = static_cast<unsigned>(a->IfIndex);
            sockaddr_in in{};
            std::memcpy(&in, u->Address.lpSockaddr, sizeof in);
            std::memcpy(entry.ipv4.data(), &in.sin_addr.s_addr, 4);  // network order = dotted order
            addresses.push_back(std::move(entry));
        }
    }
    return addresses;
}

}  // namespace ondira
