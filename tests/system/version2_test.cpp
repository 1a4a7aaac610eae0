// Channel versions between real instances: version 2 with version 2, and
// each of them with an older instance that speaks version 1 only (the test
// build started as one), plus a version 2 sender written from the protocol
// document alone (tests/system/version2_peer.py).
#include <sys/stat.h>

#include "store/device_key.h"
#include "support/hex.h"
#include "system/system_support.h"

namespace ondira::system_test {
namespace {

const char* const VERSION2_PEER = ONDIRA_SOURCE_DIR "/tests/system/version2_peer.py";

// The record `viewer` lists for the device `id`.
json record_of(Peer& viewer, const std::string& id) {
    json list = viewer.client().request("discover_devices");
    if (list.contains("ok"))
        for (const auto& d : list["ok"])
            if (d["id"] == id) return d;
    return json::object();
}

// The public half of the key an instance keeps in its configuration folder.
std::string stored_public_key(const Peer& peer) {
    const std::string bytes = testing::read_file(peer.config() / "Ondira" / "device_key");
    if (bytes.size() != 32) return {};
    std::array<std::uint8_t, 32> secret{};
    std::copy(bytes.begin(), bytes.end(), secret.begin());
    auto pair = device_key_from_private(secret);
    return pair ? testing::hex(pair->public_key) : std::string();
}

using ChannelVersions = System;

TEST_F(ChannelVersions, EveryPairingOfVersionsDeliversTheFile) {
    struct Case {
        const char* what;
        bool sender_version1_only;
        bool receiver_version1_only;
        int announced;  // the protocol the sender lists for the receiver
    };
    const Case cases[] = {
        {"version 2 to version 2", false, false, 2},
        {"version 2 sender, version 1 only receiver", false, true, 1},
        {"version 1 only sender, version 2 receiver", true, false, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        Peer& sender = add_peer("Envoi" + std::to_string(n), false, false);
        Peer& receiver = add_peer("Recoit" + std::to_string(n), /*auto_accept=*/true, false);
        c.sender_version1_only ? sender.start_version1_only() : sender.start();
        c.receiver_version1_only ? receiver.start_version1_only() : receiver.start();

        const std::string id = sender.find(receiver);
        ASSERT_FALSE(id.empty()) << sender.diagnostics();
        EXPECT_EQ(record_of(sender, id)["protocol"], c.announced);

        const std::string name = "versions-" + std::to_string(n) + ".bin";
        const std::string content = random_bytes(300000, n);
        write_file(sender.outbox() / name, content);
        ASSERT_TRUE(sender.send(name, sender.outbox() / name, id).contains("ok"));
        ASSERT_TRUE(sender.wait_final(name, wait_s(30)));
        EXPECT_EQ(sender.final_status(name), "completed") << sender.diagnostics();
        EXPECT_EQ(receiver.received(name, wait_s(10)), "completed") << receiver.diagnostics();
        EXPECT_TRUE(holds(receiver.downloads() / name, content));

        if (!c.receiver_version1_only) {
            struct stat st {};
            ASSERT_EQ(::stat((receiver.config() / "Ondira" / "device_key").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        sender.stop();
        receiver.stop();
    }
}

TEST_F(ChannelVersions, APeerWrittenFromTheDocumentSendsInVersion2) {
    if (testing::run_quiet("/usr/bin/python3 -c 'import cryptography'") != 0)
        GTEST_SKIP() << "needs Debian's python3-cryptography";
    Peer& alpha = add_peer("Alpha");
    Peer& beta = add_peer("Beta", /*auto_accept=*/true);
    const std::string peer_ns = add_bare_host(3);
    ASSERT_FALSE(peer_ns.empty());
    // Listed, hence announcing, hence listening.
    const std::string beta_id = alpha.find(beta);
    ASSERT_FALSE(beta_id.empty());
    EXPECT_EQ(record_of(alpha, beta_id)["protocol"], 2);

    std::vector<std::string> argv = TestNetwork::exec_in(peer_ns);
    argv.insert(argv.end(), {"/usr/bin/python3", VERSION2_PEER, beta.ip(), "send", "document.txt",
                             "écrit d'après le document",
                             "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"});
    testing::ChildProcess script(argv);
    auto line = script.read_line(std::chrono::duration_cast<milliseconds>(wait_s(30)));
    ASSERT_TRUE(line.has_value()) << [&] {
        std::string errors;
        while (auto e = script.read_error_line(milliseconds(50))) errors += *e + "\n";
        return errors;
    }();
    EXPECT_TRUE(script.wait_for(seconds(5)));
    json r = json::parse(*line, nullptr, false);
    EXPECT_EQ(r["accepted"], true);
    // The key Beta proved is the one it keeps beside its id.
    EXPECT_EQ(r["peer_key"], stored_public_key(beta));
    EXPECT_EQ(beta.received("document.txt", wait_s(10)), "completed") << beta.diagnostics();
    EXPECT_TRUE(holds(beta.downloads() / "document.txt", "écrit d'après le document"));
}

}  // namespace
}  // namespace ondira::system_test
