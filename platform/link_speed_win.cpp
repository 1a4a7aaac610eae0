// The interfaces from the IP Helper API's interface table.
#include "platform/link_speed.h"

// The Windows headers depend on their order (winsock2.h ahead of windows.h,
// windows.h ahead of the API headers): kept as written.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

namespace ondira {

namespace {

// NDIS reports an unknown speed as all ones, and some drivers as zero.
std::optional<std::uint64_t> known_speed(ULONG64 bps) {
    if (bps == 0 || bps == ~ULONG64{0}) return std::nullopt;
    return static_cast<std::uint64_t>(bps);
}

}  // namespace

// Physical is what the system calls a hardware interface, without the filter
// drivers that the table also lists once per layer above each adapter. The
// speed is the sending one, as the system's own adapter list shows it.
std::vector<LinkState> system_links() {
    std::vector<LinkState> links;
    MIB_IF_TABLE2* table = nullptr;
    if (::GetIfTable2(&table) != NO_ERROR || table == nullptr) return links;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2& row = table->Table[i];
        LinkState link;
        link.physical = row.InterfaceAndOperStatusFlags.HardwareInterface &&
                        !row.InterfaceAndOperStatusFlags.FilterInterface && row.Type != IF_TYPE_SOFTWARE_LOOPBACK;
        link.up = row.OperStatus == IfOperStatusUp;
        link.bits_per_second = known_speed(row.TransmitLinkSpeed);
        if (!link.bits_per_second) link.bits_per_second = known_speed(row.ReceiveLinkSpeed);
        links.push_back(link);
    }
    ::FreeMibTable(table);
    return links;
}

}  // namespace ondira
