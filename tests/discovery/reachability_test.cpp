#include "discovery/reachability_monitor.h"

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/recording_shell.h"
#include "platform/socket.h"
#include "store/device_list.h"

namespace ondira {
namespace {

using test::RecordingApp;

// Loopback answers on all of 127/8, so several "devices" can share one port
// on distinct addresses, as peers share 4455 on distinct hosts.
class Reachability : public ::testing::Test {
protected:
    void SetUp() override {
        auto first = listen_tcp("127.0.0.2", 0, 8);
        ASSERT_TRUE(first) << first.error();
        up_ = std::move(first.value());
        options_.port = up_.local_port();
        options_.connect_timeout = std::chrono::milliseconds(1500);
    }

    void add(const std::string& id, const std::string& ip, bool online, std::uint32_t ping) {
        app_.handle.state.devices->with([&](auto& m) {
            DeviceInfo d;
            d.id = id;
            d.name = id;
            d.ip = ip;
            d.online = online;
            d.ping = ping;
            m[id] = d;
        });
    }
    DeviceInfo get(const std::string& id) {
        return app_.handle.state.devices->with([&](auto& m) { return m.at(id); });
    }
    std::size_t event_count() { return app_.shell->events().size(); }

    RecordingApp app_;
    Socket up_;
    MonitorOptions options_;
};

TEST_F(Reachability, RoundAppliesTheChangeRulesAndEmitsOnce) {
    add("reachable", "127.0.0.2", false, 0);  // comes online
    add("gone", "127.0.0.9", true, 12);       // nothing listens there: refused
    add("still-off", "127.0.0.9", false, 0);  // unchanged
    add("bad-address", "", true, 0);          // does not resolve: unreachable

    EXPECT_TRUE(probe_round(app_.handle, options_));
    DeviceInfo reachable = get("reachable");
    EXPECT_TRUE(reachable.online);
    EXPECT_LT(reachable.ping, 1500u);  // loopback: the measured connect time, in ms
    EXPECT_FALSE(get("gone").online);
    EXPECT_EQ(get("gone").ping, 0u);
    EXPECT_FALSE(get("still-off").online);
    EXPECT_FALSE(get("bad-address").online);
    auto events = app_.shell->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "device://changed");
    EXPECT_EQ(events[0].payload, devices_to_json(devices_snapshot(app_.handle.state)));
}

TEST_F(Reachability, UnchangedRoundIsSilentAndPingAloneIsAChange) {
    add("peer", "127.0.0.2", true, 4000000);
    EXPECT_TRUE(probe_round(app_.handle, options_));  // stale ping replaced
    EXPECT_LT(get("peer").ping, 1500u);
    EXPECT_EQ(event_count(), 1u);

    // Loopback connects in well under a millisecond; force equality anyway.
    std::uint32_t measured = get("peer").ping;
    for (int i = 0; i < 3 && !::testing::Test::HasFailure(); ++i) {
        bool emitted = probe_round(app_.handle, options_);
        if (get("peer").ping == measured) {
            EXPECT_FALSE(emitted);
        }
        measured = get("peer").ping;
    }
}

TEST_F(Reachability, PeerGoesAwayAndComesBack) {
    add("peer", "127.0.0.2", true, 0);
    up_.close();
    EXPECT_TRUE(probe_round(app_.handle, options_));
    EXPECT_FALSE(get("peer").online);
    EXPECT_EQ(get("peer").ping, 0u);
    EXPECT_FALSE(probe_round(app_.handle, options_));  // still away: no event

    auto back = listen_tcp("127.0.0.2", options_.port, 8);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(probe_round(app_.handle, options_));
    EXPECT_TRUE(get("peer").online);
    EXPECT_EQ(event_count(), 2u);
}

TEST_F(Reachability, ProbeEndsBeforeSendingAnything) {
    add("peer", "127.0.0.2", false, 0);
    ASSERT_TRUE(probe_round(app_.handle, options_));
    auto accepted = accept_connection(up_);
    ASSERT_TRUE(accepted) << accepted.error();
    ASSERT_TRUE(accepted->set_read_timeout(std::chrono::milliseconds(2000)));
    char byte = 0;
    auto n = accepted->recv_some(&byte, 1);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 0u);  // orderly end of stream, no data
}

// A listener whose accept queue is full drops further SYNs, so a connect to
// it hangs until the caller's time-out.
struct StuckListener {
    Socket listener;
    std::vector<Socket> queued;
    explicit StuckListener(std::uint16_t port, const std::string& address = "127.0.0.3") {
        auto l = listen_tcp(address, port, 0);
        if (!l) return;
        listener = std::move(l.value());
        for (int i = 0; i < 3; ++i) {
            auto c = connect_tcp(address, port, std::chrono::milliseconds(100));
            if (c) queued.push_back(std::move(c.value()));
        }
    }
};

TEST_F(Reachability, ConnectTimeOutCountsAsUnreachable) {
    StuckListener stuck(options_.port);
    ASSERT_TRUE(stuck.listener.valid());
    add("stuck", "127.0.0.3", true, 3);
    options_.connect_timeout = std::chrono::milliseconds(200);
    EXPECT_TRUE(probe_round(app_.handle, options_));
    EXPECT_FALSE(get("stuck").online);
    EXPECT_EQ(get("stuck").ping, 0u);
}

TEST_F(Reachability, ResultLandsOnTheRecordFoundAfterTheProbe) {
    StuckListener stuck(options_.port);
    ASSERT_TRUE(stuck.listener.valid());
    options_.connect_timeout = std::chrono::milliseconds(400);
    add("replaced", "127.0.0.3", true, 0);
    add("removed", "127.0.0.3", true, 0);

    // While the first probe hangs, a re-announcement replaces one record and
    // the other disappears (never done by the program, but must not crash or
    // bring the record back).
    std::thread browser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        app_.handle.state.devices->with([](auto& m) {
            m["replaced"].name = "renamed";
            m.erase("removed");
        });
    });
    EXPECT_TRUE(probe_round(app_.handle, options_));
    browser.join();
    auto devices = devices_snapshot(app_.handle.state);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "renamed");
    EXPECT_FALSE(devices[0].online);
}

// Devices that never answer (as a hostile host can announce by the dozen)
// are probed side by side: the round, and with it the next probe of the
// real device, does not wait one time-out per address.
TEST_F(Reachability, UnansweredAddressesAreProbedSideBySide) {
    constexpr int STUCK = 20;
    std::vector<std::unique_ptr<StuckListener>> stuck;
    for (int i = 0; i < STUCK; ++i) {
        const std::string ip = "127.0.0." + std::to_string(10 + i);
        stuck.push_back(std::make_unique<StuckListener>(options_.port, ip));
        ASSERT_TRUE(stuck.back()->listener.valid()) << ip;
        add("stuck" + std::to_string(i), ip, true, 0);
    }
    add("real", "127.0.0.2", false, 0);
    options_.connect_timeout = std::chrono::milliseconds(1000);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(probe_round(app_.handle, options_));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(get("real").online);
    for (int i = 0; i < STUCK; ++i) EXPECT_FALSE(get("stuck" + std::to_string(i)).online);
    // One after the other the round would last STUCK seconds.
    EXPECT_LT(took, options_.connect_timeout * STUCK / 2);
}

// Something answers at the address of a device whose announcement has
// gone: another device (the same computer under a new identity), not it.
TEST_F(Reachability, AnAnswerDoesNotBringBackADeviceWhoseAnnouncementEnded) {
    add("ended", "127.0.0.2", true, 3);
    app_.handle.state.devices->with([](auto& m) { m["ended"].announcement_ended = true; });
    EXPECT_TRUE(probe_round(app_.handle, options_));
    EXPECT_FALSE(get("ended").online);
    EXPECT_EQ(get("ended").ping, 0u);
    EXPECT_FALSE(probe_round(app_.handle, options_));
    EXPECT_FALSE(get("ended").online);
}

TEST_F(Reachability, EmptyRegistryRoundDoesNothing) {
    EXPECT_FALSE(probe_round(app_.handle, options_));
    EXPECT_EQ(event_count(), 0u);
}

}  // namespace
}  // namespace ondira
