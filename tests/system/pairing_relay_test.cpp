// An interceptor in the middle of a pairing between two real instances
// (tests/system/pairing_relay.py): it runs a handshake of its own with each
// of them and passes the pairing messages on, yet the two screens show
// different codes, so the users refuse and neither stores anything.
#include "system/system_support.h"

namespace ondira::system_test {
namespace {

const char* const RELAY = ONDIRA_SOURCE_DIR "/tests/system/pairing_relay.py";
constexpr char RELAY_ID[] = "5f0e8c1a-relais-4d2b-9a77-0c3e5b6d7f81";

// The newest pairing question `peer` shows.
json pairing_question(Peer& peer) {
    json found;
    peer.client().wait_until(
        [&] {
            for (const auto& p : peer.client().prompts())
                if (p.value("kind", "") == "pair") found = p;
            return !found.is_null();
        },
        wait_s(20));
    return found;
}

bool lists_relay(Peer& peer) {
    json list = peer.client().request("discover_devices");
    if (list.contains("ok"))
        for (const auto& d : list["ok"])
            if (d["id"] == RELAY_ID && d.value("protocol", 1) == 2) return true;
    return false;
}

using PairingRelay = System;

TEST_F(PairingRelay, TheTwoEndsSeeDifferentCodesAndStoreNothing) {
    if (testing::run_quiet("/usr/bin/python3 -c 'import cryptography'") != 0)
        GTEST_SKIP() << "needs Debian's python3-cryptography";
    Peer& alpha = add_peer("Alpha");
    Peer& beta = add_peer("Beta");
    const std::string relay_ns = add_bare_host(3);
    ASSERT_FALSE(relay_ns.empty());
    ASSERT_FALSE(alpha.find(beta).empty()) << alpha.diagnostics();

    // The relay passes itself off as "Beta" (under an id of its own: Beta's
    // own id stays with Beta's address while Beta answers there).
    std::vector<std::string> argv = TestNetwork::exec_in(relay_ns);
    argv.insert(argv.end(), {"/usr/bin/python3", RELAY, net().ip(3), beta.ip(), RELAY_ID, "Beta"});
    testing::ChildProcess relay(argv);
    ASSERT_TRUE(alpha.client().wait_until([&] { return lists_relay(alpha); }, wait_s(20)))
        << "Alpha never listed the relay";

    const int pairing = alpha.client().start("pair_device", {{"device_id", RELAY_ID}});
    ASSERT_NE(pairing, 0);
    json on_alpha = pairing_question(alpha);
    json on_beta = pairing_question(beta);
    auto relay_said = relay.read_line(std::chrono::duration_cast<milliseconds>(wait_s(20)));
    ASSERT_TRUE(relay_said.has_value()) << [&] {
        std::string errors;
        while (auto e = relay.read_error_line(milliseconds(50))) errors += *e + "\n";
        return errors + alpha.diagnostics() + alpha.client().wait_answer(pairing, milliseconds(100)).dump();
    }();
    ASSERT_FALSE(on_alpha.is_null()) << alpha.diagnostics();
    ASSERT_FALSE(on_beta.is_null()) << beta.diagnostics();

    // Each end sees the peer it thinks it pairs with, and a code the relay
    // could compute but not choose: the two differ.
    EXPECT_EQ(on_alpha["name"], "Beta");
    EXPECT_EQ(on_beta["name"], "Alpha");
    const json computed = json::parse(*relay_said, nullptr, false);
    EXPECT_EQ(on_alpha["code"], computed["initiator_code"]) << "the relay did not carry Alpha's pairing through";
    EXPECT_EQ(on_beta["code"], computed["target_code"]) << "the relay did not carry Beta's pairing through";
    EXPECT_NE(on_alpha["code"], on_beta["code"]);

    // The users compare and refuse; nothing is stored on either side.
    beta.client().answer(on_beta["prompt"].get<std::uint64_t>(), false);
    alpha.client().answer(on_alpha["prompt"].get<std::uint64_t>(), false);
    json reply = alpha.client().wait_answer(pairing, wait_s(20));
    EXPECT_TRUE(reply.contains("error")) << reply.dump();
    for (Peer* p : {&alpha, &beta}) {
        json trusted = p->client().request("get_trusted_devices");
        EXPECT_EQ(trusted["ok"], json::array()) << p->name() << ": " << trusted.dump();
    }
}

}  // namespace
}  // namespace ondira::system_test
