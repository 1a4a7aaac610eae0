// The trust commands through the real command table, with the payloads the
// page reads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "app/command_bridge.h"
#include "core/version.h"
#include "store/device_key.h"
#include "store/trusted_devices.h"
#include "support/files.h"
#include "support/scoped_home.h"
#include "transfer/pairing/protocol.h"
#include "transfer/send/sender.h"

namespace ondira {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class TrustCommands : public ::testing::Test {
protected:
    // Waits for the reply, tasks included.
    CommandResult call(const std::string& name, const json& args = json::object()) {
        // These locals are shared with the reply callback, which may run on another thread; the
        // wait below keeps them alive until the answer is in. There is no timeout, so a command
        // that never answers blocks the test.
        std::mutex m;
        std::condition_variable done;
        std::optional<CommandResult> out;
        dispatch(table_, app_, name, args, [&](CommandResult r) {
            // Notifying while the lock is held keeps the waiter from returning, and destroying the
            // mutex and condition variable, before notify_all has finished with them.
            std::lock_guard lock(m);
            out = std::move(r);
            done.notify_all();
        });
        std::unique_lock lock(m);
        // The predicate is checked before sleeping, so a command that answered inside dispatch
        // does not leave this waiting for a notification already sent.
        done.wait(lock, [&] { return out.has_value(); });
        return std::move(*out);
    }

    testing::TempDir dir_{"ondira-trust-commands"};
    testing::ScopedHome home_{dir_.path(), "Poste-Salon"};
    CommandTable table_ = build_command_table();
    // Kept for the whole test, since the tests set the device key and the discovered devices in
    // its state between calls.
    AppHandle app_;
};

TEST_F(TrustCommands, ListAndRemoveTrustedDevices) {
    PublicKey key{};
    key.fill(7);
    ASSERT_TRUE(
        add_trusted_device(TrustedDevice{"id-a", "Bureau", key, "3f2a 9c01 77be 04d2", 1700000000000, 1700000001000}));
    auto listed = call("get_trusted_devices");
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->dump(),
              "[{\"id\":\"id-a\",\"name\":\"Bureau\",\"fingerprint\":\"3f2a 9c01 77be 04d2\","
              "\"paired\":1700000000000,\"lastSeen\":1700000001000}]");
    // The second "id-a" is already gone and "unknown" was never there: removing an absent id
    // succeeds with null, just like a real removal.
    for (const char* id : {"id-a", "id-a", "unknown"}) {
        auto removed = call("remove_trusted_device", {{"id", id}});
        ASSERT_TRUE(removed.ok()) << id;
        EXPECT_TRUE(removed->is_null());
    }
    EXPECT_EQ(call("get_trusted_devices")->dump(), "[]");
    // A missing id argument is an error, unlike an id that matches nothing.
    EXPECT_FALSE(call("remove_trusted_device", json::object()).ok());
}

TEST_F(TrustCommands, RecordsCarryTrustAndFingerprint) {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(3);
    auto own = device_key_from_private(secret);
    // With a key set the device announces protocol 2 and its fingerprint; clearing the key below
    // drops it to protocol 1.
    app_.state.device_key->set(own);
    auto local = call("get_local_device");
    ASSERT_TRUE(local.ok());
    EXPECT_EQ((*local)["fingerprint"], device_fingerprint(own->public_key));
    EXPECT_EQ((*local)["protocol"], 2);
    EXPECT_EQ((*local)["version"], std::string(APP_VERSION));
    app_.state.device_key->set(nullptr);
    EXPECT_EQ((*call("get_local_device"))["protocol"], 1);
    app_.state.device_key->set(own);

    PublicKey key{};
    ASSERT_TRUE(add_trusted_device(TrustedDevice{"id-a", "Bureau", key, "", 1, 1}));
    ASSERT_TRUE(add_trusted_device(TrustedDevice{"id-c", "Salon", PublicKey{1}, "", 1, 1}));
    // The map sorts by id, and the checks below rely on that order: index 0 is id-a, 1 is id-b, 2
    // is id-c.
    app_.state.devices->with([](std::map<std::string, DeviceInfo>& d) {
        d["id-a"].id = "id-a";
        d["id-a"].protocol = 2;
        d["id-b"].id = "id-b";
        d["id-b"].protocol = 2;
        // A paired id announced without the protocol that proves a key.
        d["id-c"].id = "id-c";
    });
    auto devices = call("discover_devices");
    ASSERT_TRUE(devices.ok());
    ASSERT_EQ(devices->size(), 3u);
    // Trust takes both a stored pairing and protocol 2. id-a has both, id-b was never paired, and
    // id-c is paired but left at the default protocol 1.
    EXPECT_EQ((*devices)[0]["trusted"], true);
    EXPECT_EQ((*devices)[0]["protocol"], 2);
    EXPECT_EQ((*devices)[1]["trusted"], false);
    EXPECT_EQ((*devices)[1]["protocol"], 2);
    EXPECT_EQ((*devices)[2]["trusted"], false);
    EXPECT_EQ((*devices)[2]["protocol"], 1);
}

TEST_F(TrustCommands, PairingNeedsADiscoveredDeviceThatCanProveItself) {
    // The protocol is left at its default, so this device is found but cannot be paired with.
    app_.state.devices->with([](std::map<std::string, DeviceInfo>& d) {
        d["old"].id = "old";
        d["old"].ip = "127.0.0.1";
    });
    struct Case {
        json args;
        const char* error;
    };
    // The two errors tell which id was used: "gone" is not discovered, while "old" is found and
    // then refused. In the last case both keys are given, and the refusal shows that deviceId was
    // read.
    const std::vector<Case> cases = {
        {{{"device_id", "gone"}}, DEVICE_NOT_FOUND_ERROR},
        {{{"device_id", "old"}}, PAIRING_UNSUPPORTED_ERROR},
        // The spelling send_file uses, and it wins over the older one.
        {{{"deviceId", "gone"}}, DEVICE_NOT_FOUND_ERROR},
        {{{"deviceId", "old"}, {"device_id", "gone"}}, PAIRING_UNSUPPORTED_ERROR},
    };
    for (const Case& c : cases) {
        auto r = call("pair_device", c.args);
        ASSERT_FALSE(r.ok()) << c.args.dump();
        EXPECT_EQ(r.error(), c.error);
    }
    // With neither spelling of the id the call fails instead of picking a device.
    EXPECT_FALSE(call("pair_device", json::object()).ok());
}

}  // namespace
}  // namespace ondira
