// Real instances, each in its own network namespace on one bridge, finding
// each other by multicast DNS and following each other's comings and goings.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/headless_client.h"
#include "support/netns.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::HeadlessClient;
using testing::TestNetwork;

// First probe round 10 s after start, then every 10 s (plus the probes).
constexpr auto PROBE_ROUND = 10s;
constexpr auto DISCOVERY_TIME = 2s;

struct Instance {
    int number = 0;
    std::string ns, ip, id, name;
    fs::path root;
    std::unique_ptr<HeadlessClient> client;

    // The device list as `discover_devices` answers it (null on no answer).
    json devices() {
        json answer = client->request("discover_devices", json::object(), 5s);
        if (!answer.is_object() || !answer.contains("ok")) return nullptr;
        return answer["ok"];
    }
};

json find_device(const json& list, const std::string& id) {
    if (!list.is_array()) return nullptr;
    for (const auto& d : list)
        if (d.value("id", "") == id) return d;
    return nullptr;
}

// Polls `check` until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

class InstancesNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
        if (!fs::exists(ONDIRA_BINARY)) GTEST_SKIP() << "no " << ONDIRA_BINARY;
    }
    void TearDown() override {
        instances_.clear();  // stops the processes before their namespaces go
        network_.reset();
    }

    void make_network(const std::string& tag, int hosts) {
        network_ = std::make_unique<TestNetwork>(tag);
        ASSERT_TRUE(network_->ok());
        for (int i = 1; i <= hosts; ++i) {
            auto inst = std::make_unique<Instance>();
            inst->number = i;
            inst->ns = network_->add_host(i);
            ASSERT_FALSE(inst->ns.empty()) << "host " << i;
            inst->ip = network_->ip(i);
            inst->id = "a0000000-0000-4000-8000-00000000000" + std::to_string(i);
            inst->name = "Poste-" + std::to_string(i);
            inst->root = root_ / ("host" + std::to_string(i));
            // A known identity, so the others' lists can be checked by id.
            fs::create_directories(inst->root / "config" / "Ondira");
            std::ofstream(inst->root / "config" / "Ondira" / "device_id") << inst->id;
            instances_.push_back(std::move(inst));
        }
    }

    void start(Instance& inst) {
        inst.client =
            testing::headless_in_namespace(inst.ns, ONDIRA_BINARY, inst.root / "home", inst.root / "config", inst.name);
        ASSERT_TRUE(inst.client->process().started());
        // Counted from when the core serves commands (its start-up is done),
        // not from the fork: a sanitizer build takes a while to load.
        ASSERT_TRUE(inst.client->request("discover_devices", json::object(), 30s).contains("ok"));
    }

    // Every running instance lists every other running one online and never
    // itself.
    bool all_see_each_other(const std::vector<Instance*>& running) {
        for (Instance* a : running) {
            json list = a->devices();
            if (!list.is_array()) return false;
            if (!find_device(list, a->id).is_null()) {
                ADD_FAILURE() << a->name << " lists itself: " << list.dump();
                return false;
            }
            for (Instance* b : running) {
                if (a == b) continue;
                json d = find_device(list, b->id);
                if (d.is_null() || d["online"] != true) return false;
            }
        }
        return true;
    }

    void expect_listed_as_peer(Instance& viewer, Instance& peer) {
        json d = find_device(viewer.devices(), peer.id);
        ASSERT_FALSE(d.is_null()) << viewer.name << " does not list " << peer.name;
        EXPECT_EQ(d["name"], peer.name);
        EXPECT_EQ(d["initials"], "P" + std::to_string(peer.number));
        EXPECT_EQ(d["kind"], "desktop");
        EXPECT_EQ(d["os"], "linux");
        EXPECT_EQ(d["conn"], "LAN");
        EXPECT_EQ(d["ip"], peer.ip);
        EXPECT_EQ(d["gradient"], "from-indigo-500 to-blue-600");
    }

    // No "device://changed" event seen by `viewer` ever showed `peer` offline.
    bool never_seen_offline(Instance& viewer, Instance& peer) {
        for (const auto& list : viewer.client->events("device://changed")) {
            json d = find_device(list, peer.id);
            if (!d.is_null() && d["online"] != true) return false;
        }
        return true;
    }

    bool offline_in(Instance& viewer, Instance& peer) {
        json d = find_device(viewer.devices(), peer.id);
        return !d.is_null() && d["online"] == false && d["ping"] == 0;
    }

    // Stops `inst` (SIGTERM says goodbye, SIGKILL does not) and starts it
    // again under `new_id`, as a computer whose device_id was lost.
    void restart_under(Instance& inst, const std::string& new_id, int signal) {
        inst.client->process().signal(signal);
        ASSERT_TRUE(inst.client->process().wait_for(5s));
        inst.id = new_id;
        std::ofstream(inst.root / "config" / "Ondira" / "device_id", std::ios::trunc) << new_id;
        start(inst);
    }

    // No list `viewer` was ever sent showed two entries of one name online.
    bool never_listed_twice_online(Instance& viewer) {
        for (const auto& list : viewer.client->events("device://changed")) {
            std::map<std::string, int> online;
            for (const auto& d : list)
                if (d["online"] == true && ++online[d.value("name", "")] > 1) return false;
        }
        return true;
    }

    testing::TempDir dir_{"ondira-netns"};
    const fs::path root_ = dir_.path();
    std::unique_ptr<TestNetwork> network_;
    std::vector<std::unique_ptr<Instance>> instances_;
};

TEST_F(InstancesNetns, TwoInstancesFindEachOtherStayOnlineAndSeeAGoodbye) {
    make_network("di2", 2);
    Instance& a = *instances_[0];
    Instance& b = *instances_[1];
    start(a);
    start(b);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually(
        [&] {
            return all_see_each_other({&a, &b});
        },
        DISCOVERY_TIME))
        << "a: " << a.devices().dump() << "\nb: " << b.devices().dump();
    expect_listed_as_peer(a, b);
    expect_listed_as_peer(b, a);
    EXPECT_EQ(a.devices().size(), 1u);
    // The page was told, with the whole list.
    EXPECT_TRUE(a.client->wait_until(
        [&] {
            for (const auto& list : a.client->events("device://changed"))
                if (!find_device(list, b.id).is_null()) return true;
            return false;
        },
        1s));

    // Through the first probe round: still online, and the measured connect
    // time over a veth is well under a millisecond (0 on an idle machine; a
    // busy one running sanitizer builds may add a scheduling delay).
    std::this_thread::sleep_until(started + PROBE_ROUND + 2s);
    for (auto [viewer, peer] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        json d = find_device(viewer->devices(), peer->id);
        ASSERT_FALSE(d.is_null());
        EXPECT_EQ(d["online"], true);
        EXPECT_LE(d["ping"].get<int>(), 20);
        EXPECT_TRUE(never_seen_offline(*viewer, *peer));
    }

    // A normal stop says goodbye: the other marks it offline at once, long
    // before its next probe round.
    b.client->process().signal(SIGTERM);
    EXPECT_TRUE(b.client->process().wait_for(5s));
    // The goodbye takes effect 1 s after it arrives; 3 s leaves room for a
    // busy machine and is still far from the next probe round.
    EXPECT_TRUE(eventually([&] { return offline_in(a, b); }, 3s)) << a.devices().dump();
    EXPECT_EQ(a.devices().size(), 1u);  // kept, not removed
}

TEST_F(InstancesNetns, ThreeInstancesFollowACrashAndARestart) {
    make_network("di3", 3);
    Instance& a = *instances_[0];
    Instance& b = *instances_[1];
    Instance& c = *instances_[2];
    for (auto& inst : instances_) start(*inst);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually(
        [&] {
            return all_see_each_other({&a, &b, &c});
        },
        DISCOVERY_TIME))
        << "a: " << a.devices().dump() << "\nb: " << b.devices().dump() << "\nc: " << c.devices().dump();
    expect_listed_as_peer(a, c);
    expect_listed_as_peer(c, b);

    // A crash sends no goodbye; the next probe round finds the port closed.
    std::this_thread::sleep_until(started + PROBE_ROUND + 2s);
    ASSERT_TRUE(all_see_each_other({&a, &b, &c}));
    c.client->process().signal(SIGKILL);
    c.client->process().wait();
    auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return offline_in(a, c) && offline_in(b, c); }, PROBE_ROUND + 3s))
        << "a: " << a.devices().dump() << "\nb: " << b.devices().dump();
    EXPECT_GT(std::chrono::steady_clock::now() - killed, 1s) << "offline before any probe could run";
    EXPECT_TRUE(all_see_each_other({&a, &b}));

    // The same identity comes back. It finds the others at once; they take
    // it back online at the latest with their next probe round (its records
    // are unchanged, so their caches may see only a refresh), under the old
    // entry.
    start(c);
    EXPECT_TRUE(eventually(
        [&] {
            json list = c.devices();
            return !find_device(list, a.id).is_null() && !find_device(list, b.id).is_null();
        },
        DISCOVERY_TIME));
    EXPECT_TRUE(eventually(
        [&] {
            return all_see_each_other({&a, &b, &c});
        },
        PROBE_ROUND + 3s))
        << "a: " << a.devices().dump();
    EXPECT_EQ(a.devices().size(), 2u);
    EXPECT_EQ(b.devices().size(), 2u);
}

// "Visible par les autres": a new name saved in the settings reaches the
// others at once, and the device stays one entry, online, under it.
TEST_F(InstancesNetns, ASavedNameReachesThePeerAtOnce) {
    make_network("dnm", 2);
    Instance& a = *instances_[0];
    Instance& b = *instances_[1];
    start(a);
    start(b);
    ASSERT_TRUE(eventually(
        [&] {
            return all_see_each_other({&a, &b});
        },
        DISCOVERY_TIME))
        << "a: " << a.devices().dump() << "\nb: " << b.devices().dump();

    json settings = a.client->request("get_settings")["ok"];
    ASSERT_TRUE(settings.is_object());
    settings["deviceName"] = "Salon";
    ASSERT_TRUE(a.client->request("save_settings", {{"settings", settings}}).contains("ok"));
    auto listed_as_salon = [&] {
        json d = find_device(b.devices(), a.id);
        return !d.is_null() && d["name"] == "Salon" && d["online"] == true;
    };
    // Announced at once; the bound only leaves room for a busy machine.
    EXPECT_TRUE(eventually(listed_as_salon, 5s)) << b.devices().dump();

    // The renamed one still hears the others: the other way round too.
    json other = b.client->request("get_settings")["ok"];
    ASSERT_TRUE(other.is_object());
    other["deviceName"] = "Atelier";
    ASSERT_TRUE(b.client->request("save_settings", {{"settings", other}}).contains("ok"));
    EXPECT_TRUE(eventually(
        [&] {
            json d = find_device(a.devices(), b.id);
            return !d.is_null() && d["name"] == "Atelier" && d["online"] == true;
        },
        5s))
        << a.devices().dump();

    // The old name's goodbye, a second later, does not take it offline, nor
    // does the next probe round bring the old name back.
    std::this_thread::sleep_for(PROBE_ROUND + 2s);
    EXPECT_TRUE(listed_as_salon()) << b.devices().dump();
    EXPECT_EQ(b.devices().size(), 1u);
    EXPECT_TRUE(never_seen_offline(b, a));
}

// A computer restarted under a new identity at the same address: after a
// normal stop (goodbye) and after a crash (its new announcement takes the
// old records over), the others list it once, and the answers its new
// instance gives at the old address never bring the old id back online.
TEST_F(InstancesNetns, APeerRestartedUnderANewIdIsListedOnce) {
    make_network("dnw", 2);
    Instance& a = *instances_[0];
    Instance& b = *instances_[1];
    start(a);
    start(b);
    ASSERT_TRUE(eventually(
        [&] {
            return all_see_each_other({&a, &b});
        },
        DISCOVERY_TIME))
        << "a: " << a.devices().dump();

    const std::pair<const char*, int> restarts[] = {{"b0000000-0000-4000-8000-000000000002", SIGTERM},
                                                    {"c0000000-0000-4000-8000-000000000002", SIGKILL}};
    for (const auto& [new_id, signal] : restarts) {
        SCOPED_TRACE(signal == SIGTERM ? "after a goodbye" : "after a crash");
        restart_under(b, new_id, signal);
        auto listed_once = [&] {
            json list = a.devices();
            json d = find_device(list, b.id);
            return list.is_array() && list.size() == 1 && !d.is_null() && d["online"] == true && d["name"] == b.name;
        };
        EXPECT_TRUE(eventually(listed_once, 5s)) << a.devices().dump();
        // Through a probe round, which reaches the new instance at the address.
        std::this_thread::sleep_for(PROBE_ROUND + 2s);
        EXPECT_TRUE(listed_once()) << a.devices().dump();
    }
    EXPECT_TRUE(never_listed_twice_online(a));
}

}  // namespace
}  // namespace ondira
