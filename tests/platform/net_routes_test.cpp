/*
 * Checks the parsing of the kernel's IPv4 route table, given as text, into the names of interfaces
 * that hold a default route, and the listing of the host's own IPv4 addresses. The parser tests
 * need no network; the address test relies on a loopback interface named lo.
 */
#include "platform/net_routes.h"

#include <net/if.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace ondira {
namespace {

const char* HEADER =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n";

TEST(NetRoutes, DefaultRouteInterfacesInTableOrder) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> expected;
    };
    // A default route is a row whose destination is exactly eight zeros. Rows keep their table
    // order whatever the metric: wlan0 at 600 comes before eth1 at 100. Nine digits, as for eth5,
    // do not match.
    const Case cases[] = {
        {"typical",
         "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0          \n"
         "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0          \n",
         {"eth0"}},
        {"several defaults keep table order",
         "wlan0\t0000A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
         "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         {"wlan0", "eth1"}},
        {"no default route", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", {}},
        {"header only", "", {}},
        {"short and blank lines skipped", "eth0\n\n   \neth2 00000000 00000000 0001\n", {"eth2"}},
        {"no final line break", "eth3\t00000000\t00000000\t0001", {"eth3"}},
        {"CRLF line ends", "eth4\t00000000\t00000000\t0001\r\n", {"eth4"}},
        {"a destination that only starts with zeros", "eth5\t000000001\t0\t0\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_default_route_interfaces(HEADER + c.body), c.expected);
    }
    EXPECT_TRUE(parse_default_route_interfaces("").empty());
    // The first line is the header whatever it says.
    EXPECT_TRUE(parse_default_route_interfaces("eth0\t00000000\t0\t0\n").empty());
}

TEST(NetRoutes, InterfaceAddressesCarryTheirIndex) {
    auto addresses = interface_ipv4_addresses();
    auto lo = std::find_if(addresses.begin(), addresses.end(), [](const auto& a) { return a.name == "lo"; });
    // Fatal, because lo is dereferenced below.
    ASSERT_NE(lo, addresses.end());
    EXPECT_EQ(lo->ipv4, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_EQ(lo->index, ::if_nametoindex("lo"));
    // Interface indexes start at 1; if_nametoindex returns 0 for failure.
    for (const auto& a : addresses) EXPECT_NE(a.index, 0u) << a.name;
}

}  // namespace
}  // namespace ondira
