// Real responders on real sockets, each in its own process and network
// namespace: they find each other, follow a restart with new data, see a
// goodbye, ignore unicast from off the link and stop promptly under a flood.
#include "discovery/mdns_service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "discovery/dns_message.h"
#include "discovery/mdns_socket.h"

#include "mdns_test_support.h"

namespace ondira::mdns {
namespace {

using namespace std::chrono_literals;
using namespace ondira::mdns_test;

#define REQUIRE_NAMESPACES()                                                   \
    do {                                                                       \
        if (!can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2"; \
    } while (0)

std::function<bool(const std::string&)> starts_with(const std::string& prefix) {
    return [prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; };
}

Child helper(const std::string& ns, const HelperConfig& config) {
    return Child(in_namespace(ns, {self_executable()}), helper_env(config));
}

TEST(MdnsResponder, StartNeedsAnInterfaceAddress) {
    Announcement a;
    a.instance_name = "PC";
    a.host_name = "id.local.";
    auto r = Service::start(ServiceOptions{}, a, SERVICE_TYPE);
    EXPECT_FALSE(r.ok());
}

TEST(MdnsResponder, TwoHostsResolveFollowARestartAndSeeTheGoodbye) {
    REQUIRE_NAMESPACES();
    TwoHostNetwork net("r");
    ASSERT_TRUE(net.ok());
    const std::string instance_a = "Bureau Martin.1 d\xC3\xA9j\xC3\xA0";
    Child a = helper(net.ns(0), {instance_a, "id-a", net.ip(0), 4455, instance_a});
    Child b = helper(net.ns(1), {"Salle", "id-b", net.ip(1), 4455, "Salle"});
    ASSERT_TRUE(a.wait_for(starts_with("ready"), 5s));
    ASSERT_TRUE(b.wait_for(starts_with("ready"), 5s));

    std::string line;
    ASSERT_TRUE(b.wait_for(starts_with("resolved\t" + instance_a), 5s, &line));
    EXPECT_EQ(line, "resolved\t" + instance_a + "._velmoria._tcp.local.\tid-a.local.\t4455\t" + net.ip(0) +
                        "\tid=id-a|name=" + instance_a + "|os=linux");
    ASSERT_TRUE(a.wait_for(starts_with("resolved\tSalle."), 5s, &line));
    EXPECT_EQ(line, "resolved\tSalle._velmoria._tcp.local.\tid-b.local.\t4455\t" + net.ip(1) +
                        "\tid=id-b|name=Salle|os=linux");

    // B dies without a goodbye and comes back with another name and port:
    // its announcement replaces what A had.
    b.kill();
    Child b2 = helper(net.ns(1), {"Salle", "id-b", net.ip(1), 4456, "Salle-2"});
    ASSERT_TRUE(a.wait_for(starts_with("resolved\tSalle."), 5s, &line));
    EXPECT_EQ(line, "resolved\tSalle._velmoria._tcp.local.\tid-b.local.\t4456\t" + net.ip(1) +
                        "\tid=id-b|name=Salle-2|os=linux");

    // A normal stop says goodbye: A removes B about a second later.
    b2.write_line("stop");
    ASSERT_TRUE(b2.wait_for(starts_with("stopped"), 5s));
    ASSERT_TRUE(a.wait_for(starts_with("removed\t"), 3s, &line));
    EXPECT_EQ(line, "removed\tSalle._velmoria._tcp.local.");
    for (const auto& l : a.lines())
        EXPECT_EQ(l.find(instance_a + "._velmoria"), std::string::npos) << "A listed itself: " << l;
}

TEST(MdnsResponder, TwoRespondersOnOneAddressHearEachOther) {
    REQUIRE_NAMESPACES();
    TwoHostNetwork net("s");
    ASSERT_TRUE(net.ok());
    // Both share port 5353 and the address: each must skip only its own packets.
    Child one = helper(net.ns(0), {"One", "id-1", net.ip(0), 4455, "One"});
    ASSERT_TRUE(one.wait_for(starts_with("ready"), 5s));
    Child two = helper(net.ns(0), {"Two", "id-2", net.ip(0), 4455, "Two"});
    ASSERT_TRUE(two.wait_for(starts_with("ready"), 5s)) << "second socket on port 5353";
    EXPECT_TRUE(one.wait_for(starts_with("resolved\tTwo._velmoria"), 5s));
    EXPECT_TRUE(two.wait_for(starts_with("resolved\tOne._velmoria"), 5s));
}

// Browse events the reader has not taken yet are kept one per instance, the
// latest: a host changing its records in every packet cannot grow the queue.
TEST(MdnsResponder, WaitingEventsKeepTheLatestPerInstance) {
    const auto port = static_cast<std::uint16_t>(20000 + ::getpid() % 20000);
    Announcement own;
    own.instance_name = "Me";
    own.host_name = "id-me.local.";
    own.address = {127, 0, 0, 1};
    own.txt = {{"id", "id-me"}};
    auto responder = Service::start({{127, 0, 0, 1}, port}, own, SERVICE_TYPE);
    if (!responder) GTEST_SKIP() << "no multicast on the loopback: " << responder.error();

    // A peer at 127.0.0.2 sends five versions of its records from the port.
    Socket peer(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(peer.native(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(port);
    from.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(::bind(peer.native(), reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to = from;
    to.sin_addr.s_addr = htonl(0x7F000001);
    const DnsName type = parse_dotted_name(SERVICE_TYPE);
    const DnsName instance = parse_dotted_name("Peer._velmoria._tcp.local.");
    const DnsName host = parse_dotted_name("id-p.local.");
    auto record = [](DnsName name, std::uint16_t type, RecordData data) {
        ResourceRecord r;
        r.name = std::move(name);
        r.type = type;
        r.ttl = 120;
        r.data = std::move(data);
        return r;
    };
    for (int version = 1; version <= 5; ++version) {
        Message m;
        m.flags = flag::RESPONSE | flag::AUTHORITATIVE;
        m.answers = {record(type, rr_type::PTR, PtrData{instance}),
                     record(instance, rr_type::SRV, SrvData{0, 0, 4455, host}),
                     record(instance, rr_type::TXT, TxtData{{"id=id-p", "name=v" + std::to_string(version)}}),
                     record(host, rr_type::A, AData{{127, 0, 0, 2}})};
        const auto wire = serialize_message(m);
        ASSERT_TRUE(wire.ok());
        ASSERT_GT(
            ::sendto(peer.native(), wire->data(), wire->size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            0);
    }
    std::this_thread::sleep_for(500ms);  // all five handled
    auto event = (*responder)->next_event();
    ASSERT_TRUE(event);
    const auto* resolved = std::get_if<ServiceResolved>(&*event);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(resolved->txt.back().value, "v5");
    (*responder)->stop();
}

TEST(MdnsResponder, OnlyDatagramsFromTheLinkCount) {
    const Ipv4 iface = {192, 168, 1, 10};
    const Ipv4 mask = {255, 255, 255, 0};
    const Ipv4 unicast = iface;
    struct Row {
        const char* what;
        Ipv4 source;
        Ipv4 destination;
        bool on_link;
    };
    const Row rows[] = {
        {"unicast from the subnet", {192, 168, 1, 77}, unicast, true},
        {"unicast from another subnet", {192, 168, 2, 77}, unicast, false},
        {"unicast from afar", {8, 8, 8, 8}, unicast, false},
        {"unicast from a link-local address", {169, 254, 3, 4}, unicast, true},
        {"multicast from any source", {8, 8, 8, 8}, MDNS_GROUP, true},
    };
    for (const auto& r : rows) EXPECT_EQ(is_on_link(r.source, r.destination, iface, mask), r.on_link) << r.what;
    // With the netmask unknown only the address itself is the subnet.
    EXPECT_FALSE(is_on_link({192, 168, 1, 77}, unicast, iface, {255, 255, 255, 255}));
}

// A plain DNS question for A's address, sent from B through `from`.
std::string ask(const TwoHostNetwork& net, const std::string& from) {
    Child asker(in_namespace(net.ns(1), {self_executable()}),
                {"ONDIRA_MDNS_ASK=1", "MDNS_HOST=id-a.local.", "ASK_FROM=" + from, "ASK_TO=" + net.ip(0)});
    std::string line;
    asker.wait_for([](const std::string&) { return true; }, 5s, &line);
    return line;
}

TEST(MdnsResponder, UnicastFromOffTheLinkIsIgnored) {
    REQUIRE_NAMESPACES();
    TwoHostNetwork net("o");
    ASSERT_TRUE(net.ok());
    // B also holds addresses outside A's subnet, reachable over the same wire.
    ASSERT_EQ(shell("ip -n " + net.ns(1) + " addr add 192.0.2.7/24 dev eth0"), 0);
    ASSERT_EQ(shell("ip -n " + net.ns(1) + " addr add 169.254.7.7/16 dev eth0"), 0);
    Child a = helper(net.ns(0), {"A", "id-a", net.ip(0), 4455, "A"});
    ASSERT_TRUE(a.wait_for(starts_with("ready"), 5s));
    const struct {
        std::string from;
        const char* expected;
    } rows[] = {{net.ip(1), "answered"}, {"192.0.2.7", "silent"}, {"169.254.7.7", "answered"}};
    for (const auto& r : rows) EXPECT_EQ(ask(net, r.from), r.expected) << r.from;
}

TEST(MdnsResponder, StopsWithinASecondUnderAFlood) {
    REQUIRE_NAMESPACES();
    TwoHostNetwork net("f");
    ASSERT_TRUE(net.ok());
    Child a = helper(net.ns(0), {"A", "id-a", net.ip(0), 4455, "A"});
    ASSERT_TRUE(a.wait_for(starts_with("ready"), 5s));
    Child flood(in_namespace(net.ns(1), {self_executable()}),
                {"ONDIRA_MDNS_FLOOD=1", "MDNS_HOST=id-a.local.", "FLOOD_TO=" + net.ip(0)});
    ASSERT_TRUE(flood.wait_for(starts_with("flooding"), 5s));
    std::this_thread::sleep_for(1s);  // A's socket is full by now
    a.write_line("stop");
    EXPECT_TRUE(a.wait_for(starts_with("stopped"), 1s)) << "stop() hung under the flood";
}

}  // namespace
}  // namespace ondira::mdns
