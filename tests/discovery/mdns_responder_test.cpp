// Real responders on real sockets, each in its own process and network
// namespace: they find each other, follow a restart with new data, and see
// a goodbye.
#include "discovery/mdns_responder.h"

#include <gtest/gtest.h>

#include "mdns_test_support.h"

namespace ondira::mdns {
namespace {

using namespace std::chrono_literals;
using namespace ondira::mdns_test;

#define REQUIRE_NAMESPACES()                                                      \
    do {                                                                          \
        if (!can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";    \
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
    auto r = Responder::start(ResponderOptions{}, a, SERVICE_TYPE);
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
    EXPECT_EQ(line, "resolved\t" + instance_a + "._velmoria._tcp.local.\tid-a.local.\t4455\t" +
                        net.ip(0) + "\tid=id-a|name=" + instance_a + "|os=linux");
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
    for (const auto& l : a.lines()) EXPECT_EQ(l.find(instance_a + "._velmoria"), std::string::npos)
        << "A listed itself: " << l;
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

}  // namespace
}  // namespace ondira::mdns
