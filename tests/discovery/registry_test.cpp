#include "store/device_list.h"

#include <algorithm>
#include <deque>
#include <optional>

#include <gtest/gtest.h>

#include "discovery/device_tracking.h"
#include "discovery/local_device.h"
#include "discovery/recording_shell.h"

namespace ondira {
namespace {

using test::RecordingApp;

// The caller chooses the TXT list freely, so malformed announcements can be built too. The address
// list has one entry by default; a test that wants a service without an address must pass an
// explicit {}.
mdns::ServiceResolved resolved(std::string full_name, std::vector<mdns::TxtProperty> txt,
                               std::vector<mdns::Ipv4> ipv4 = {{192, 168, 1, 20}}) {
    mdns::ServiceResolved s;
    s.full_name = std::move(full_name);
    s.host_name = "host.local.";
    s.port = 4455;
    s.txt = std::move(txt);
    s.ipv4 = std::move(ipv4);
    return s;
}

// A well-formed announcement. The instance name is derived from the display name, so peer("p1",
// "Bureau") is withdrawn by a ServiceRemoved carrying "Bureau._velmoria._tcp.local.", and two
// names under one id make two instances.
mdns::ServiceResolved peer(std::string id, std::string name, mdns::Ipv4 ip = {192, 168, 1, 20}) {
    std::string full = name + "._velmoria._tcp.local.";
    return resolved(full, {{"id", id}, {"name", name}, {"os", "linux"}}, {ip});
}

// Searches a snapshot and returns a copy, so a result does not follow later changes to the
// registry; call it again after the next event. An id that is not listed gives nullopt.
std::optional<DeviceInfo> find(const AppState& state, const std::string& id) {
    auto list = devices_snapshot(state);
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.id == id; });
    if (it == list.end()) return std::nullopt;
    return *it;
}

TEST(Registry, JsonListsEveryFieldInOrder) {
    DeviceInfo d;
    d.id = "a1";
    d.name = "Bureau-Martin";
    d.initials = "BM";
    d.os = "linux";
    d.online = true;
    d.ping = 3;
    d.ip = "10.0.0.2";
    d.gradient = DEVICE_GRADIENT;
    EXPECT_EQ(devices_to_json({d}).dump(),
              R"([{"id":"a1","name":"Bureau-Martin","initials":"BM","kind":"desktop","os":"linux",)"
              R"("online":true,"conn":"LAN","ping":3,"ip":"10.0.0.2",)"
              R"("gradient":"from-indigo-500 to-blue-600","protocol":1,"trusted":false}])");
    EXPECT_EQ(devices_to_json({}).dump(), "[]");
}

// An empty registry is still announced, and its payload is an empty array rather than null, so the
// receiver can iterate over it in both cases.
TEST(Registry, EmitSendsTheWholeList) {
    RecordingApp app;
    emit_devices_changed(app.handle);
    app.handle.state.devices->with([](auto& m) {
        m["x"].id = "x";
        m["y"].id = "y";
    });
    emit_devices_changed(app.handle);
    auto events = app.shell->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "device://changed");
    EXPECT_EQ(events[0].payload, nlohmann::ordered_json::array());
    EXPECT_EQ(events[1].payload.size(), 2u);
}

TEST(DiscoveryBrowser, ResolvedServiceBecomesAnOnlineRecord) {
    RecordingApp app;
    app.handle.state.device_id->set("self");
    apply_browse_event(app.handle, peer("p1", "Bureau-Martin", {10, 1, 2, 3}));

    auto d = find(app.handle.state, "p1");
    ASSERT_TRUE(d);
    DeviceInfo expected;
    expected.id = "p1";
    expected.name = "Bureau-Martin";
    expected.initials = "BM";
    expected.os = "linux";
    expected.online = true;
    expected.ip = "10.1.2.3";
    expected.gradient = DEVICE_GRADIENT;
    EXPECT_EQ(*d, expected);
    EXPECT_EQ(app.handle.state.instances->snapshot().at("Bureau-Martin._velmoria._tcp.local."), "p1");
    auto events = app.shell->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, devices_to_json({expected}));
}

// Stands in for the probe of a known device's previous address. Returning false means nobody
// answers there, which lets the record move to the new address.
bool old_address_silent(const std::string&) { return false; }

TEST(DiscoveryBrowser, ReannouncementReplacesTheRecordAndResetsMeasurements) {
    RecordingApp app;
    apply_browse_event(app.handle, peer("p1", "Old", {10, 0, 0, 1}));
    // A ping set by hand makes the reset visible; without it the value would be 0 before and
    // after.
    app.handle.state.devices->with([](auto& m) { m["p1"].ping = 42; });
    apply_browse_event(app.handle, peer("p1", "New", {10, 0, 0, 9}), old_address_silent);

    auto list = devices_snapshot(app.handle.state);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "New");
    EXPECT_EQ(list[0].ip, "10.0.0.9");
    EXPECT_TRUE(list[0].online);
    EXPECT_EQ(list[0].ping, 0u);
    // The same resolution again still tells the page.
    apply_browse_event(app.handle, peer("p1", "New", {10, 0, 0, 9}));
    // One event per resolution: the first sighting, the move, and the repeat that changed nothing.
    EXPECT_EQ(app.shell->events().size(), 3u);
}

// Another host announcing a known id from its own address must not draw
// that device's files to itself while the device still answers where it was.
TEST(DiscoveryBrowser, AKnownIdMovesOnlyOnceItsOldAddressIsSilent) {
    // The name and ip columns hold what the card must show after the second announcement, not what
    // that announcement says.
    struct Row {
        const char* what;
        bool old_answers;
        const char* name;
        const char* ip;
    };
    const Row rows[] = {
        {"old address still answers: kept", true, "Bureau", "10.0.0.1"},
        {"old address silent: moved, the card shows the new one", false, "Intrus", "10.0.0.66"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingApp app;
        apply_browse_event(app.handle, peer("p1", "Bureau", {10, 0, 0, 1}));
        std::vector<std::string> probed;
        // Records which address is asked about and gives the answer the row prescribes, so no
        // network is involved.
        apply_browse_event(app.handle, peer("p1", "Intrus", {10, 0, 0, 66}), [&](const std::string& ip) {
            probed.push_back(ip);
            return row.old_answers;
        });
        // Asked exactly once, and about the address on record, not the newly announced one.
        EXPECT_EQ(probed, std::vector<std::string>{"10.0.0.1"});
        auto d = find(app.handle.state, "p1");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->name, row.name);
        EXPECT_EQ(d->ip, row.ip);
        auto events = app.shell->events();
        ASSERT_FALSE(events.empty());
        // The last event must agree with the registry whichever way the probe went, so the page
        // never keeps an address that was turned down.
        EXPECT_EQ(events.back().payload[0]["ip"], row.ip);
        // The same address again is no move and asks nothing.
        probed.clear();
        apply_browse_event(app.handle, peer("p1", "Bureau", {10, 0, 0, 1}), [&](const std::string& ip) {
            probed.push_back(ip);
            return true;
        });
        EXPECT_EQ(probed.size(), row.old_answers ? 0u : 1u);
    }
}

// An ignored resolution must leave no trace at all: no record, no instance entry that a later
// removal could find, and no event.
TEST(DiscoveryBrowser, IgnoredResolutions) {
    struct Case {
        const char* what;
        mdns::ServiceResolved service;
    };
    const Case cases[] = {
        {"own id", peer("self", "Me")},
        {"no id", resolved("X._velmoria._tcp.local.", {{"name", "X"}})},
        {"no IPv4", resolved("X._velmoria._tcp.local.", {{"id", "p"}}, {})},
        // An "id" value is not an "id" key.
        {"id only as value", resolved("X._velmoria._tcp.local.", {{"ident", "id"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingApp app;
        // Needed by the "own id" case, which is recognised by comparing the announced id with this
        // one.
        app.handle.state.device_id->set("self");
        apply_browse_event(app.handle, c.service);
        EXPECT_TRUE(devices_snapshot(app.handle.state).empty());
        EXPECT_TRUE(app.handle.state.instances->snapshot().empty());
        EXPECT_TRUE(app.shell->events().empty());
    }
}

TEST(DiscoveryBrowser, TxtPropertiesAreReadLikeRfc6763Says) {
    struct Case {
        const char* what;
        std::vector<mdns::TxtProperty> txt;
        // The id is both an expected value and the key by which the record is looked up, so a
        // wrongly read id shows up as a missing record.
        std::string id, name, os;
    };
    // Contains a non-ASCII letter, so the rows that fall back to this name also check that valid
    // UTF-8 passes through unchanged. The fallback applies only when the name key is absent; a key
    // without a value, or with bytes that are not UTF-8, gives an empty name instead.
    const std::string full = "Salle de réunion._velmoria._tcp.local.";
    const Case cases[] = {
        {"keys in any case", {{"ID", "a"}, {"Name", "Nom"}, {"OS", "linux"}}, "a", "Nom", "linux"},
        {"name missing: full instance name", {{"id", "a"}}, "a", full, ""},
        {"key without value", {{"id", "a"}, {"name", std::nullopt}, {"os", std::nullopt}}, "a", "", ""},
        {"value not UTF-8", {{"id", "a"}, {"name", std::string("\xff\xfe")}}, "a", "", ""},
        {"first occurrence wins", {{"id", "a"}, {"id", "b"}, {"name", "N"}, {"NAME", "M"}}, "a", "N", ""},
        {"empty id is an id", {{"id", ""}}, "", full, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingApp app;
        app.handle.state.device_id->set("self");
        apply_browse_event(app.handle, resolved(full, c.txt));
        auto d = find(app.handle.state, c.id);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->name, c.name);
        EXPECT_EQ(d->os, c.os);
    }
}

TEST(DiscoveryBrowser, OnlyVTwoMarksAVersionTwoDevice) {
    struct Case {
        const char* what;
        // The outer optional says whether the key is there, the inner one whether it has a value.
        // An empty std::optional<std::string> therefore still fills the outer level, while
        // std::nullopt leaves it empty.
        std::optional<std::optional<std::string>> v;  // absent, without value, or a value
        int protocol;
    };
    const Case cases[] = {
        {"no key: an older device", std::nullopt, 1},
        {"v=2", std::optional<std::string>("2"), 2},
        {"v=1", std::optional<std::string>("1"), 1},
        {"a version this build does not know", std::optional<std::string>("3"), 1},
        {"key without value", std::optional<std::string>(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingApp app;
        app.handle.state.device_id->set("self");
        std::vector<mdns::TxtProperty> txt = {{"id", "a"}, {"name", "N"}};
        // One dereference removes only the outer level, so a key without a value is added to the
        // list as such.
        if (c.v) txt.push_back({"v", *c.v});
        apply_browse_event(app.handle, resolved("N._velmoria._tcp.local.", txt));
        auto d = find(app.handle.state, "a");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->protocol, c.protocol);
        EXPECT_EQ(device_to_json(*d)["protocol"], c.protocol);
    }
}

TEST(DiscoveryBrowser, NameFallbackTakesInitialsFromTheFullName) {
    RecordingApp app;
    apply_browse_event(app.handle, resolved("atelier._velmoria._tcp.local.", {{"id", "a"}}));
    auto d = find(app.handle.state, "a");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "atelier._velmoria._tcp.local.");
    // The first letters of the first two pieces, in upper case, make the initials; the third piece
    // adds nothing.
    EXPECT_EQ(d->initials, "AV");  // pieces "atelier.", "velmoria.", "tcp.local."
}

TEST(DiscoveryBrowser, FirstIpv4IsTheAddress) {
    RecordingApp app;
    apply_browse_event(app.handle,
                       resolved("A._velmoria._tcp.local.", {{"id", "a"}}, {{172, 16, 0, 7}, {10, 0, 0, 1}}));
    EXPECT_EQ(find(app.handle.state, "a")->ip, "172.16.0.7");
}

TEST(DiscoveryBrowser, RemovalMarksOfflineOnce) {
    RecordingApp app;
    apply_browse_event(app.handle, peer("p1", "Bureau"));
    // Gives the removal a measurement to clear, so that the zero checked below is not just the
    // initial value.
    app.handle.state.devices->with([](auto& m) { m["p1"].ping = 5; });
    apply_browse_event(app.handle, mdns::ServiceRemoved{"Bureau._velmoria._tcp.local."});

    auto d = find(app.handle.state, "p1");
    ASSERT_TRUE(d);  // kept, never removed
    EXPECT_FALSE(d->online);
    EXPECT_EQ(d->ping, 0u);
    // The instance entry goes although the record stays. That is what makes the second removal
    // below find nothing and stay silent.
    EXPECT_TRUE(app.handle.state.instances->snapshot().empty());
    auto events = app.shell->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload[0]["online"], false);

    // The instance is no longer known: a second removal changes nothing.
    apply_browse_event(app.handle, mdns::ServiceRemoved{"Bureau._velmoria._tcp.local."});
    EXPECT_EQ(app.shell->events().size(), 2u);
}

// No id is on file for the withdrawn name, so the online device is untouched and the only event is
// the one from its own resolution.
TEST(DiscoveryBrowser, RemovalOfAnUnknownInstanceIsSilent) {
    RecordingApp app;
    apply_browse_event(app.handle, peer("p1", "Bureau"));
    apply_browse_event(app.handle, mdns::ServiceRemoved{"Autre._velmoria._tcp.local."});
    EXPECT_TRUE(find(app.handle.state, "p1")->online);
    EXPECT_EQ(app.shell->events().size(), 1u);
}

TEST(DiscoveryBrowser, RenamedInstanceKeepsOneRecordPerId) {
    RecordingApp app;
    apply_browse_event(app.handle, peer("p1", "Ancien"));
    apply_browse_event(app.handle, peer("p1", "Nouveau"));
    EXPECT_EQ(devices_snapshot(app.handle.state).size(), 1u);
    // The old instance's goodbye, late, leaves it online under the new one;
    // the goodbye of its last name marks it offline.
    apply_browse_event(app.handle, mdns::ServiceRemoved{"Ancien._velmoria._tcp.local."});
    EXPECT_TRUE(find(app.handle.state, "p1")->online);
    EXPECT_EQ(find(app.handle.state, "p1")->name, "Nouveau");
    apply_browse_event(app.handle, mdns::ServiceRemoved{"Nouveau._velmoria._tcp.local."});
    EXPECT_FALSE(find(app.handle.state, "p1")->online);
}

// A computer restarted under a new identity (its device_id lost) is the
// same name from the same address: it is listed once, whether its old
// instance said goodbye first or the new one took its records over.
TEST(DiscoveryBrowser, ARestartUnderANewIdIsListedOnce) {
    struct Row {
        const char* what;
        bool goodbye;  // else the new announcement replaces the old records
        const char* new_name;
        mdns::Ipv4 new_ip;
        std::size_t listed;
    };
    const Row rows[] = {
        {"goodbye, then the new id", true, "Portable", {10, 0, 0, 4}, 1},
        {"new id over the old records", false, "Portable", {10, 0, 0, 4}, 1},
        // Not the same computer as far as anyone can tell: the old entry
        // stays, offline.
        {"another name at the address", true, "Atelier", {10, 0, 0, 4}, 2},
        {"the name at another address", true, "Portable", {10, 0, 0, 5}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingApp app;
        apply_browse_event(app.handle, peer("old", "Portable", {10, 0, 0, 4}));
        if (row.goodbye) apply_browse_event(app.handle, mdns::ServiceRemoved{"Portable._velmoria._tcp.local."});
        auto fresh = peer("new", row.new_name, row.new_ip);
        if (!row.goodbye) fresh.full_name = "Portable._velmoria._tcp.local.";
        apply_browse_event(app.handle, fresh);
        EXPECT_EQ(devices_snapshot(app.handle.state).size(), row.listed);
        EXPECT_TRUE(find(app.handle.state, "new")->online);
        if (auto old = find(app.handle.state, "old")) {
            EXPECT_FALSE(old->online);
            EXPECT_TRUE(old->announcement_ended);
        }
    }
}

// Fresh ids from hostile hosts fill neither an address nor the registry,
// and a real device is still listed.
TEST(DiscoveryBrowser, RegistryIsBoundedPerAddressAndInAll) {
    const mdns::Ipv4 attacker = {10, 0, 0, 66};
    const mdns::Ipv4 real = {10, 0, 0, 5};
    auto fake_address = [](int i) {
        return mdns::Ipv4{10, 9, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    };
    struct Row {
        const char* what;
        int fakes;
        bool spread;            // each fake at its own address, else all at `attacker`
        bool fakes_go_offline;  // as the probes of unreachable fakes find them
        std::size_t listed_fakes;
        bool real_listed;
    };
    const Row rows[] = {
        {"one address, online", 50, false, false, MAX_DEVICES_PER_ADDRESS, true},
        {"one address, gone offline", 50, false, true, MAX_DEVICES_PER_ADDRESS, true},
        {"many addresses, online", 300, true, false, MAX_DEVICES, false},
        {"many addresses, gone offline", 300, true, true, MAX_DEVICES - 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingApp app;
        for (int i = 0; i < row.fakes; ++i) {
            const std::string id = "fake" + std::to_string(i);
            apply_browse_event(app.handle, peer(id, id, row.spread ? fake_address(i) : attacker));
            if (row.fakes_go_offline)
                app.handle.state.devices->with([&](auto& m) {
                    if (m.count(id)) m[id].online = false;
                });
        }
        apply_browse_event(app.handle, peer("real", "Bureau", real));
        const auto list = devices_snapshot(app.handle.state);
        const auto fakes = std::count_if(list.begin(), list.end(), [](const DeviceInfo& d) { return d.id != "real"; });
        EXPECT_EQ(static_cast<std::size_t>(fakes), row.listed_fakes);
        EXPECT_EQ(find(app.handle.state, "real").has_value(), row.real_listed);
        EXPECT_LE(list.size(), MAX_DEVICES);
        if (!row.spread) {
            // The newest fakes took the offline ones' places.
            EXPECT_EQ(find(app.handle.state, "fake49").has_value(), row.fakes_go_offline);
        }
    }
}

// A responder that replays a script of events, then ends its stream.
class ScriptedService : public mdns::Service {
public:
    explicit ScriptedService(std::deque<mdns::BrowseEvent> script) : script_(std::move(script)) {}
    std::optional<mdns::BrowseEvent> next_event() override {
        if (script_.empty()) return std::nullopt;
        auto e = std::move(script_.front());
        script_.pop_front();
        return e;
    }
    void update_announcement(const mdns::Announcement&) override {}
    void stop() override { script_.clear(); }

private:
    std::deque<mdns::BrowseEvent> script_;
};

TEST(DiscoveryBrowser, LoopAppliesEveryEventUntilTheStreamEnds) {
    RecordingApp app;
    app.handle.state.device_id->set("self");
    auto responder = std::make_shared<ScriptedService>(std::deque<mdns::BrowseEvent>{
        peer("self", "Moi"), peer("a", "A"), peer("b", "B"), mdns::ServiceRemoved{"A._velmoria._tcp.local."}});
    track_devices(app.handle, responder);
    EXPECT_FALSE(find(app.handle.state, "a")->online);
    EXPECT_TRUE(find(app.handle.state, "b")->online);
    EXPECT_FALSE(find(app.handle.state, "self"));
    EXPECT_EQ(app.shell->events().size(), 3u);
}

TEST(DiscoveryBrowser, AnnouncementCarriesIdNameOsInOrder) {
    auto a = device_announcement("0f1e", "Bureau", "linux", {10, 0, 0, 5});
    EXPECT_EQ(a.instance_name, "Bureau");
    EXPECT_EQ(a.service_type, "_velmoria._tcp.local.");
    // Built from the id, not from the display name, so two devices that share a name still get
    // different host names.
    EXPECT_EQ(a.host_name, "0f1e.local.");
    EXPECT_EQ(a.address, (mdns::Ipv4{10, 0, 0, 5}));
    EXPECT_EQ(a.port, 4455);
    using Txt = std::vector<std::pair<std::string, std::string>>;
    // The comparison of vectors checks the order of the pairs as well as their content. No version
    // was passed, so there is no "v" key.
    EXPECT_EQ(a.txt, (Txt{{"id", "0f1e"}, {"name", "Bureau"}, {"os", "linux"}}));
    // Version 2 adds its key last, so an older browser reads the rest as before.
    auto v2 = device_announcement("0f1e", "Bureau", "linux", {10, 0, 0, 5}, 2);
    EXPECT_EQ(v2.txt, (Txt{{"id", "0f1e"}, {"name", "Bureau"}, {"os", "linux"}, {"v", "2"}}));
}

}  // namespace
}  // namespace ondira
