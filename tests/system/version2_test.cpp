// Channel versions between real instances: version 2 with version 2, and
// each of them with an older instance that speaks version 1 only (the test
// build started as one), plus a version 2 peer written from the protocol
// document alone (tests/system/version2_peer.py) that sends, and pairs then
// sends as a trusted device.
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

// The next JSON line the script prints, or what it said on its error output.
json script_said(testing::ChildProcess& script, std::string& errors) {
    auto line = script.read_line(std::chrono::duration_cast<milliseconds>(wait_s(30)));
    if (line) return json::parse(*line, nullptr, false);
    while (auto e = script.read_error_line(milliseconds(50))) errors += *e + "\n";
    return json();
}

// The newest question of `kind` that `peer` showed after its first `seen`.
json question_after(Peer& peer, const std::string& kind, std::size_t seen) {
    json found;
    peer.client().wait_until(
        [&] {
            const auto& prompts = peer.client().prompts();
            for (std::size_t i = seen; i < prompts.size(); ++i)
                if (prompts[i].value("kind", "") == kind) found = prompts[i];
            return !found.is_null();
        },
        wait_s(20));
    return found;
}

// Waits for a diagnostic line of `peer` that holds `text`.
bool logs(Peer& peer, const std::string& text, seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = peer.client().process().read_error_line(milliseconds(200));
        if (line && line->find(text) != std::string::npos) return true;
    }
    return false;
}

using ChannelVersions = System;

TEST_F(ChannelVersions, EveryPairingOfVersionsDeliversTheFile) {
    // 3: this build (streams), 2 and 1: the test build as an older Ondira.
    struct Case {
        const char* what;
        int sender;
        int receiver;
        int announced;  // the protocol the sender lists for the receiver
    };
    const Case cases[] = {
        {"streams to streams", 3, 3, 2},
        {"streams sender, version 2 only receiver", 3, 2, 2},
        {"version 2 only sender, streams receiver", 2, 3, 2},
        {"streams sender, version 1 only receiver", 3, 1, 1},
        {"version 1 only sender, streams receiver", 1, 3, 2},
    };
    auto start = [](Peer& peer, int version) {
        if (version == 1) peer.start_version1_only();
        else if (version == 2) peer.start_version2_only();
        else peer.start();
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        Peer& sender = add_peer("Envoi" + std::to_string(n), false, false);
        Peer& receiver = add_peer("Recoit" + std::to_string(n), /*auto_accept=*/true, false);
        start(sender, c.sender);
        start(receiver, c.receiver);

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

        // Sent again: between two streams the file is found already there,
        // completed on both sides without a second copy; an older peer
        // keeps it under a free name, as it always did.
        ASSERT_TRUE(sender.send("again", sender.outbox() / name, id).contains("ok"));
        ASSERT_TRUE(sender.wait_final("again", wait_s(30)));
        EXPECT_EQ(sender.final_status("again"), "completed") << sender.diagnostics();
        const bool streams = c.sender == 3 && c.receiver == 3;
        EXPECT_EQ(tree_of(receiver.downloads()).size(), streams ? 1u : 2u);

        if (c.receiver != 1) {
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
    argv.insert(argv.end(),
                {"/usr/bin/python3", VERSION2_PEER, beta.ip(), "send", "document.txt", "écrit d'après le document",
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

// The document's peer sends a batch as one stream: every header first, an
// answer for each (the file Beta already holds is "already there"), then a
// receipt for each file whose data went; then another batch in the
// stream's second revision.
TEST_F(ChannelVersions, APeerWrittenFromTheDocumentSendsABatchAsAStream) {
    if (testing::run_quiet("/usr/bin/python3 -c 'import cryptography'") != 0)
        GTEST_SKIP() << "needs Debian's python3-cryptography";
    Peer& alpha = add_peer("Alpha");
    Peer& beta = add_peer("Beta", /*auto_accept=*/true);
    const std::string peer_ns = add_bare_host(3);
    ASSERT_FALSE(peer_ns.empty());
    ASSERT_FALSE(alpha.find(beta).empty());
    write_file(beta.downloads() / "lot" / "deja.txt", "déjà là");

    std::vector<std::string> argv = TestNetwork::exec_in(peer_ns);
    argv.insert(argv.end(), {"/usr/bin/python3", VERSION2_PEER, beta.ip(), "stream", "lot/un.txt", "premier",
                             "lot/deja.txt", "déjà là", "lot/trois.txt", std::string(100000, 'x')});
    testing::ChildProcess script(argv);
    std::string errors;
    const json r = script_said(script, errors);
    EXPECT_TRUE(script.wait_for(seconds(5)));
    EXPECT_EQ(r["answers"], json({"send", "already_there", "send"})) << r.dump() << errors << beta.diagnostics();
    EXPECT_EQ(r["receipts"], json({true, true}));
    EXPECT_EQ(r["peer_key"], stored_public_key(beta));
    EXPECT_TRUE(holds(beta.downloads() / "lot" / "un.txt", "premier"));
    EXPECT_TRUE(holds(beta.downloads() / "lot" / "trois.txt", std::string(100000, 'x')));
    EXPECT_EQ(tree_of(beta.downloads()), (std::set<std::string>{"lot/deja.txt", "lot/trois.txt", "lot/un.txt"}));

    // The second revision: every digest after its data; the file of that
    // path and size Beta holds is asked for with its digest first, and is
    // then already there.
    argv = TestNetwork::exec_in(peer_ns);
    argv.insert(argv.end(), {"/usr/bin/python3", VERSION2_PEER, beta.ip(), "stream-late", "tard/quatre.txt",
                             "quatrième", "lot/deja.txt", "déjà là", "tard/cinq.txt", std::string(120000, 'y')});
    testing::ChildProcess late(argv);
    const json l = script_said(late, errors);
    EXPECT_TRUE(late.wait_for(seconds(5)));
    ASSERT_TRUE(l.is_object()) << errors << beta.diagnostics();
    EXPECT_EQ(l["revision"], 2);
    EXPECT_EQ(l["answers"], json({"send", "digest_first", "send", "already_there"}))
        << l.dump() << errors << beta.diagnostics();
    EXPECT_EQ(l["receipts"], json({true, true}));
    EXPECT_TRUE(holds(beta.downloads() / "tard" / "quatre.txt", "quatrième"));
    EXPECT_TRUE(holds(beta.downloads() / "tard" / "cinq.txt", std::string(120000, 'y')));
    EXPECT_EQ(tree_of(beta.downloads()), (std::set<std::string>{"lot/deja.txt", "lot/trois.txt", "lot/un.txt",
                                                                "tard/cinq.txt", "tard/quatre.txt"}));
}

// The document's peer pairs as the initiator: both ends show one code, the
// instance stores the peer's proven key, and the same peer's next send is
// asked about as a trusted device's. A refusal on the peer's side first
// leaves nothing stored.
TEST_F(ChannelVersions, APeerWrittenFromTheDocumentPairsThenSendsAsATrustedDevice) {
    if (testing::run_quiet("/usr/bin/python3 -c 'import cryptography'") != 0)
        GTEST_SKIP() << "needs Debian's python3-cryptography";
    Peer& alpha = add_peer("Alpha");
    Peer& beta = add_peer("Beta");
    const std::string peer_ns = add_bare_host(3);
    ASSERT_FALSE(peer_ns.empty());
    // Listed, hence announcing, hence listening.
    ASSERT_FALSE(alpha.find(beta).empty()) << alpha.diagnostics();
    std::string beta_id;
    std::ifstream(beta.config() / "Ondira" / "device_id") >> beta_id;

    auto peer_script = [&](std::initializer_list<std::string> args) {
        std::vector<std::string> argv = TestNetwork::exec_in(peer_ns);
        argv.insert(argv.end(), {"/usr/bin/python3", VERSION2_PEER, beta.ip()});
        argv.insert(argv.end(), args);
        return std::make_unique<testing::ChildProcess>(argv);
    };
    std::string errors;

    {
        SCOPED_TRACE("the peer refuses");
        auto script = peer_script({"pair", "refus-0001", "Refus",
                                   "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf", "--refuse"});
        const json said = script_said(*script, errors);
        ASSERT_TRUE(said.contains("code")) << said.dump() << errors << beta.diagnostics();
        const json asked = question_after(beta, "pair", 0);
        ASSERT_FALSE(asked.is_null()) << beta.diagnostics();
        EXPECT_EQ(asked["code"], said["code"]);
        EXPECT_EQ(asked["name"], "Refus");
        beta.client().answer(asked["prompt"].get<std::uint64_t>(), true);
        script->write_line("");
        EXPECT_EQ(script_said(*script, errors)["outcome"], "refused") << errors;
        EXPECT_TRUE(script->wait_for(wait_s(10)));
        // Beta's side of the pairing is over once it read the refusal.
        EXPECT_TRUE(logs(beta, "Association refusée sur l'autre appareil", wait_s(20)));
        EXPECT_EQ(beta.client().request("get_trusted_devices")["ok"], json::array());
    }

    const std::string key = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
    json paired;
    {
        SCOPED_TRACE("both confirm");
        const std::size_t seen = beta.client().prompts().size();
        auto script = peer_script({"pair", "document-0001", "Document", key});
        paired = script_said(*script, errors);
        ASSERT_TRUE(paired.contains("code")) << paired.dump() << errors << beta.diagnostics();
        EXPECT_EQ(paired["peer_id"], beta_id);
        EXPECT_EQ(paired["peer_name"], "Beta");
        EXPECT_EQ(paired["peer_key"], stored_public_key(beta));
        const json asked = question_after(beta, "pair", seen);
        ASSERT_FALSE(asked.is_null()) << beta.diagnostics();
        EXPECT_EQ(asked["code"], paired["code"]);
        EXPECT_EQ(asked["name"], "Document");
        beta.client().answer(asked["prompt"].get<std::uint64_t>(), true);
        script->write_line("");
        EXPECT_EQ(script_said(*script, errors)["outcome"], "paired") << errors << beta.diagnostics();
        EXPECT_TRUE(script->wait_for(wait_s(10)));
    }

    // Beta stores the peer once both verdicts are in, under the fingerprint
    // of the key the peer proved; the refused attempt left nothing.
    json trusted;
    beta.client().wait_until(
        [&] {
            trusted = beta.client().request("get_trusted_devices")["ok"];
            return !trusted.empty();
        },
        wait_s(20));
    ASSERT_EQ(trusted.size(), 1u) << trusted.dump();
    EXPECT_EQ(trusted[0]["id"], "document-0001");
    EXPECT_EQ(trusted[0]["name"], "Document");
    EXPECT_EQ(trusted[0]["fingerprint"], paired["fingerprint"]);

    // The same key now sends: Beta asks about a trusted device's file.
    std::string content;
    for (int i = 0; content.size() < 100000; ++i) content += "ligne " + std::to_string(i) + " du document\n";
    const std::size_t seen = beta.client().prompts().size();
    auto script = peer_script({"send", "confiance.txt", content, key});
    const json asked = question_after(beta, "transfer", seen);
    ASSERT_FALSE(asked.is_null()) << beta.diagnostics();
    EXPECT_EQ(asked["trust"], "trusted");
    EXPECT_EQ(asked["trusted_name"], "Document");
    beta.client().answer(asked["prompt"].get<std::uint64_t>(), true);
    EXPECT_EQ(script_said(*script, errors)["accepted"], true) << errors;
    EXPECT_TRUE(script->wait_for(wait_s(10)));
    EXPECT_EQ(beta.received("confiance.txt", wait_s(10)), "completed") << beta.diagnostics();
    EXPECT_TRUE(holds(beta.downloads() / "confiance.txt", content));
}

// A device that pairs claiming the id of a device already paired, under a
// key of its own: the question says that id is paired, and whatever the
// user answers the paired device keeps its key.
TEST_F(ChannelVersions, APairingThatClaimsAPairedIdNeverReplacesItsKey) {
    if (testing::run_quiet("/usr/bin/python3 -c 'import cryptography'") != 0)
        GTEST_SKIP() << "needs Debian's python3-cryptography";
    Peer& beta = add_peer("Beta", false, false);
    const std::string tablet_key(64, 'b');
    const json tablet = {{"id", "tablette-0001"}, {"name", "Tablette"},
                         {"key", tablet_key},     {"fingerprint", "bbbb bbbb bbbb bbbb"},
                         {"paired", 1},           {"last_seen", 1}};
    std::ofstream(beta.config() / "Ondira" / "trusted_devices.json") << json::array({tablet}).dump();
    beta.start();
    Peer& alpha = add_peer("Alpha");
    const std::string peer_ns = add_bare_host(3);
    ASSERT_FALSE(peer_ns.empty());
    ASSERT_FALSE(alpha.find(beta).empty()) << alpha.diagnostics();

    std::vector<std::string> argv = TestNetwork::exec_in(peer_ns);
    argv.insert(argv.end(), {"/usr/bin/python3", VERSION2_PEER, beta.ip(), "pair", "tablette-0001", "Imprimante-3e",
                             "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"});
    testing::ChildProcess script(argv);
    std::string errors;
    const json said = script_said(script, errors);
    ASSERT_TRUE(said.contains("code")) << said.dump() << errors << beta.diagnostics();
    const json asked = question_after(beta, "pair", 0);
    ASSERT_FALSE(asked.is_null()) << beta.diagnostics();
    EXPECT_NE(asked["message"].get<std::string>().find("déjà associé avec une autre clé"), std::string::npos)
        << asked["message"];
    beta.client().answer(asked["prompt"].get<std::uint64_t>(), true);
    script.write_line("");
    EXPECT_EQ(script_said(script, errors)["outcome"], "refused by peer") << errors;
    EXPECT_TRUE(script.wait_for(wait_s(10)));
    EXPECT_TRUE(logs(beta, "un appareil de confiance porte déjà cet identifiant", wait_s(20)));

    const json trusted = beta.client().request("get_trusted_devices")["ok"];
    ASSERT_EQ(trusted.size(), 1u) << trusted.dump();
    EXPECT_EQ(trusted[0]["name"], "Tablette");
    const json stored = json::parse(testing::read_file(beta.config() / "Ondira" / "trusted_devices.json"));
    EXPECT_EQ(stored[0]["key"], tablet_key);
}

// A device in the middle draws codes from an instance by starting pairings
// and dropping each one as soon as the instance's nonce came: it gets no
// more than the pauses after dropped attempts let through in the time it
// ran (a busy machine only lets it run longer, never get more).
TEST_F(ChannelVersions, ABurstOfDroppedPairingsGetsOnlyAFewCodes) {
    if (testing::run_quiet("/usr/bin/python3 -c 'import cryptography'") != 0)
        GTEST_SKIP() << "needs Debian's python3-cryptography";
    Peer& beta = add_peer("Beta");
    Peer& alpha = add_peer("Alpha");
    const std::string peer_ns = add_bare_host(3);
    ASSERT_FALSE(peer_ns.empty());
    ASSERT_FALSE(alpha.find(beta).empty()) << alpha.diagnostics();

    std::vector<std::string> argv = TestNetwork::exec_in(peer_ns);
    argv.insert(argv.end(), {"/usr/bin/python3", VERSION2_PEER, beta.ip(), "drops", "5"});
    testing::ChildProcess script(argv);
    std::string errors;
    const json said = script_said(script, errors);
    ASSERT_TRUE(said.contains("codes")) << said.dump() << errors;
    EXPECT_TRUE(script.wait_for(wait_s(10)));
    // From one address the pause after the n-th drop in a row is 2^n s
    // (at most a minute): codes at 0, 2, 6, 14, 30 s...
    const double ran = said["seconds"].get<double>();
    int allowed = 0;
    for (double at = 0, pause = 2; at <= ran; at += pause, pause = std::min(pause * 2, 60.0)) ++allowed;
    EXPECT_GE(said["codes"].get<int>(), 1) << said.dump();
    EXPECT_LE(said["codes"].get<int>(), allowed) << said.dump();
    EXPECT_GT(said["turned_away"].get<int>(), 0) << said.dump();
}

}  // namespace
}  // namespace ondira::system_test
