// What pairing changes for transfers, two instances in one process over
// loopback: the receiver names a sender by the key it proved, never takes a
// pretender's files without asking, a send to a paired device goes only
// to the key it proved when pairing, and the question about a stranger's
// files offers pairing with it when that can work.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_support.h"
#include "store/device_key.h"
#include "store/device_list.h"
#include "store/trusted_devices.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/pairing/initiator.h"
#include "transfer/pairing/offer.h"
#include "transfer/pairing/protocol.h"
#include "transfer/receive/receiver.h"
#include "transfer/send/sender.h"
#include "transfer/trust/peer_trust.h"

namespace ondira {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The same seed always gives the same key. All 32 bytes are filled, so seeds such as 1 and 2 still
// give different keys although X25519 clears the low bits of byte 0.
std::shared_ptr<const DeviceKeyPair> key_pair(std::uint8_t seed) {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(seed);
    return device_key_from_private(secret);
}

TrustedDevice trusted(const std::string& id, const std::string& name, const PublicKey& key) {
    return TrustedDevice{id, name, key, device_fingerprint(key), 1, 1};
}

void put_device(const AppHandle& handle, const std::string& id, int protocol, const std::string& name = "") {
    handle.state.devices->with([&](std::map<std::string, DeviceInfo>& d) {
        DeviceInfo info;
        info.id = id;
        info.name = name;
        info.ip = "127.0.0.1";
        info.protocol = protocol;
        d[id] = info;
    });
}

// `tx` (device "tx-id", key T) sends to `rx` ("peer", key R) on loopback.
class TrustedTransfer : public ::testing::Test {
protected:
    // The receiver already listens here, as members are built before SetUp runs, so both keys are
    // set before the first send. Whether receptions are automatic is left to each test.
    void SetUp() override {
        rx.state.receive_folder->set(inbox.string());
        rx.state.device_key->set(rx_key);
        tx.state.device_key->set(tx_key);
        put_device(tx, "peer", 2);
        fs::create_directories(outbox);
        write_bytes(outbox / "a.txt", pattern_bytes(1000));
    }

    // A batch of its own each time: a refusal then stands for the sender's
    // retries instead of asking again.
    Status send() {
        const std::string session = "S" + std::to_string(++sessions);
        // No expected key is put in the request, so the key a send insists on can come only from
        // the trusted devices, looked up by the id "peer".
        SendRequest request{"job", (outbox / "a.txt").string(), "peer", {}, session, 1, std::nullopt};
        // The worker takes the protocol from the request, not from the registry, so it is copied
        // over here.
        request.peer_protocol = tx.state.devices->snapshot()["peer"].protocol;
        return send_file_worker(tx, std::move(request), "127.0.0.1", receiver->port());
    }

    int sessions = 0;
    TempDir dir;
    ScopedConfigHome config{dir.path()};
    fs::path inbox = dir.path() / "in";
    fs::path outbox = dir.path() / "out";
    std::shared_ptr<const DeviceKeyPair> rx_key = key_pair(0x52);
    std::shared_ptr<const DeviceKeyPair> tx_key = key_pair(0x54);
    std::shared_ptr<FakeShell> rx_shell = std::make_shared<FakeShell>();
    std::shared_ptr<FakeShell> tx_shell = std::make_shared<FakeShell>();
    AppHandle rx = make_handle(rx_shell);
    AppHandle tx = make_handle(tx_shell);
    std::unique_ptr<LoopbackReceiver> receiver = std::make_unique<LoopbackReceiver>(rx);
};

TEST_F(TrustedTransfer, TheQuestionSaysWhatTheSenderProved) {
    const PublicKey other = key_pair(0x99)->public_key;
    struct Case {
        const char* what;
        std::vector<TrustedDevice> store;
        bool announced_at_address;  // rx's registry has "tx-id" at the sender's address
        bool auto_accept;
        bool auto_accept_trusted;
        bool asked;
        const char* trust;
        const char* text;
        const char* announced_name = "";
    };
    const std::vector<Case> cases = {
        {"paired, automatic", {trusted("tx-id", "Bureau", tx_key->public_key)}, true, false, true, false, "", ""},
        {"paired, asked",
         {trusted("tx-id", "Bureau", tx_key->public_key)},
         false,
         false,
         false,
         true,
         TRUST_TRUSTED,
         "Appareil de confiance : « Bureau »"},
        {"pretender, never automatic",
         {trusted("tx-id", "Bureau", other)},
         true,
         true,
         true,
         true,
         TRUST_WARNING,
         "se présente comme « Bureau »"},
        {"stranger", {}, true, false, true, true, TRUST_UNVERIFIED, "non vérifié"},
        // The name it announces, cleaned as every text a peer chose.
        {"stranger with a name",
         {},
         true,
         false,
         true,
         true,
         TRUST_UNVERIFIED,
         "Expéditeur non vérifié : il se présente comme « Port\xEF\xBF\xBD[2Jable », mais son identité n'a pas été "
         "prouvée.",
         "Port\x1b[2Jable"},
        {"stranger, automatic as before", {}, false, true, false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir.path() / "config" / "Ondira" / "trusted_devices.json");
        for (const TrustedDevice& d : c.store) ASSERT_TRUE(add_trusted_device(d));
        rx.state.devices->with([](std::map<std::string, DeviceInfo>& d) { d.clear(); });
        if (c.announced_at_address) put_device(rx, "tx-id", 2, c.announced_name);
        rx.state.auto_accept->set(c.auto_accept);
        rx.state.auto_accept_trusted->set(c.auto_accept_trusted);
        const std::size_t asked_before = rx_shell->questions().size();
        rx_shell->answer = false;

        Status sent = send();
        ASSERT_TRUE(receiver->wait_idle());
        const auto questions = rx_shell->questions();
        ASSERT_EQ(questions.size() - asked_before, c.asked ? 1u : 0u);
        EXPECT_EQ(sent.ok(), !c.asked) << (sent.ok() ? "" : sent.error());
        if (!c.asked) continue;
        const AcceptQuestion& q = questions.back();
        EXPECT_EQ(q.kind, "transfer");
        EXPECT_EQ(q.trust, c.trust);
        EXPECT_NE(q.message.find(c.text), std::string::npos) << q.message;
        EXPECT_EQ(q.message.rfind("Accepter la réception ?"),
                  q.message.size() - std::strlen("Accepter la réception ?"));
        if (std::string(c.trust) != TRUST_UNVERIFIED) {
            EXPECT_EQ(q.trusted_name, "Bureau");
        }
    }
}

TEST_F(TrustedTransfer, ASendToAPairedDeviceGoesOnlyToItsKey) {
    rx.state.auto_accept->set(true);
    struct Case {
        const char* what;
        PublicKey pinned;
        int protocol;
        const char* error;  // nullptr: delivered
    };
    const std::vector<Case> cases = {
        {"another key answers", key_pair(0x99)->public_key, 2, PEER_KEY_MISMATCH_ERROR},
        {"announced without the proving protocol", rx_key->public_key, 1, PEER_UNPROVEN_ERROR},
        {"its own key", rx_key->public_key, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)remove_trusted_device("peer");  // a paired id keeps its key until removed
        ASSERT_TRUE(add_trusted_device(TrustedDevice{"peer", "Salon", c.pinned, "", 1, 0}));
        put_device(tx, "peer", c.protocol);
        const std::size_t received_before = rx_shell->events().size();
        Status sent = send();
        ASSERT_TRUE(receiver->wait_idle());
        if (c.error) {
            ASSERT_FALSE(sent.ok());
            EXPECT_EQ(sent.error(), c.error);
            // Nothing reached the receiver: no reception began.
            EXPECT_EQ(rx_shell->events().size(), received_before);
            EXPECT_FALSE(fs::exists(inbox / "a.txt"));
        } else {
            ASSERT_TRUE(sent.ok()) << sent.error();
            EXPECT_EQ(read_bytes(inbox / "a.txt"), pattern_bytes(1000));
            EXPECT_GT(find_trusted_device("peer")->last_seen, 0u);
        }
    }
}

// The user's "Accepter" for a paired device's batch was given to the key it
// proved: a connection of the same session from the same address that does
// not prove that key (version 1 here, as an impostor on the path would
// speak) is asked about again, with the warning, instead of riding on it.
TEST_F(TrustedTransfer, AnAcceptanceGivenToAPairedKeyCoversOnlyThatKey) {
    ASSERT_TRUE(add_trusted_device(trusted("tx-id", "Bureau", tx_key->public_key)));
    put_device(rx, "tx-id", 2);
    rx.state.auto_accept->set(false);
    rx.state.auto_accept_trusted->set(false);
    rx_shell->answer = true;
    write_bytes(outbox / "b.txt", pattern_bytes(1000));
    auto send_in_batch = [&](const AppHandle& from, const char* file, int protocol) {
        SendRequest request{"job", (outbox / file).string(), "peer", {}, std::string("shared"), 3, std::uint64_t{3000}};
        request.peer_protocol = protocol;
        return send_file_worker(from, std::move(request), "127.0.0.1", receiver->port());
    };
    ASSERT_TRUE(send_in_batch(tx, "a.txt", 2).ok());
    ASSERT_TRUE(receiver->wait_idle());
    ASSERT_EQ(rx_shell->questions().size(), 1u);
    EXPECT_EQ(rx_shell->questions().back().trust, TRUST_TRUSTED);

    AppHandle unproven = make_handle(std::make_shared<FakeShell>());
    rx_shell->answer = false;
    (void)send_in_batch(unproven, "b.txt", 1);
    ASSERT_TRUE(receiver->wait_idle());
    ASSERT_EQ(rx_shell->questions().size(), 2u) << "the trusted batch's acceptance covered an unproven sender";
    EXPECT_EQ(rx_shell->questions().back().trust, TRUST_WARNING);
    EXPECT_FALSE(fs::exists(inbox / "b.txt"));

    // The paired device's own next file is still covered by the answer.
    write_bytes(outbox / "c.txt", pattern_bytes(1000));
    ASSERT_TRUE(send_in_batch(tx, "c.txt", 2).ok());
    ASSERT_TRUE(receiver->wait_idle());
    EXPECT_EQ(rx_shell->questions().size(), 2u);
    EXPECT_TRUE(fs::exists(inbox / "c.txt"));
}

AcceptQuestion last_of_kind(FakeShell& shell, const std::string& kind) {
    AcceptQuestion found;
    found.kind = "none asked";
    for (const AcceptQuestion& q : shell.questions())
        if (q.kind == kind) found = q;
    return found;
}

// The receiver answers "accept and pair": the file arrives as on a plain
// acceptance, and the pairing it starts toward the sender's own receiver
// shows one code on both sides and stores each device with the other.
// A device at the sender's address that is not the sender is not paired
// with.
TEST_F(TrustedTransfer, AcceptingAndPairingTakesTheFileAndPairsWithTheSender) {
    rx.state.device_id->set("rx-id");
    tx.state.device_id->set("tx-id");
    put_device(rx, "tx-id", 2);
    rx_shell->pair = true;
    struct Case {
        const char* what;
        std::shared_ptr<const DeviceKeyPair> at_pairing_port;
        bool paired;
    };
    const std::vector<Case> cases = {
        {"another device answers there", key_pair(0x77), false},
        {"the sender answers there", tx_key, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(inbox / "a.txt");
        auto answering_shell = std::make_shared<FakeShell>();
        AppHandle answering = make_handle(answering_shell);
        answering.state.device_key->set(c.at_pairing_port);
        answering.state.device_id->set("tx-id");
        LoopbackReceiver pairing_port(answering);
        ReceiverLimits limits;
        limits.pairing_port = pairing_port.port();
        receiver = std::make_unique<LoopbackReceiver>(rx, limits);

        Status sent = send();
        ASSERT_TRUE(sent.ok()) << sent.error();
        EXPECT_EQ(read_bytes(inbox / "a.txt"), pattern_bytes(1000));
        EXPECT_EQ(last_of_kind(*rx_shell, "transfer").pair_device_id, "tx-id");
        // The pairing runs beside the transfer; it ends once both users
        // answered or the connection failed.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (pairing_with_sender_runs() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(pairing_with_sender_runs());
        ASSERT_TRUE(pairing_port.wait_idle());

        const auto stored_tx = find_trusted_device("tx-id");
        const auto stored_rx = find_trusted_device("rx-id");
        if (!c.paired) {
            EXPECT_FALSE(stored_tx || stored_rx);
            EXPECT_TRUE(answering_shell->questions().empty()) << "a code was shown by the wrong device";
            continue;
        }
        ASSERT_TRUE(stored_tx && stored_rx);
        EXPECT_EQ(stored_tx->key, tx_key->public_key);
        EXPECT_EQ(stored_rx->key, rx_key->public_key);
        ASSERT_EQ(answering_shell->questions().size(), 1u);
        EXPECT_EQ(last_of_kind(*rx_shell, "pair").code, answering_shell->questions()[0].code);
        // Both pages hear of it at once: the list they are sent marks the
        // sender paired on this side.
        auto last_list = [](FakeShell& shell) {
            std::optional<nlohmann::ordered_json> list;
            for (const auto& e : shell.events())
                if (e.name == DEVICE_CHANGED_EVENT) list = e.payload;
            return list;
        };
        const auto rx_list = last_list(*rx_shell);
        ASSERT_TRUE(rx_list && rx_list->size() == 1);
        EXPECT_EQ((*rx_list)[0]["id"], "tx-id");
        EXPECT_EQ((*rx_list)[0]["trusted"], true);
        EXPECT_TRUE(last_list(*answering_shell).has_value());
        // Paired now: the next question from it says so, and offers no pairing.
        rx_shell->answer = false;
        (void)send();
        ASSERT_TRUE(receiver->wait_idle());
        EXPECT_EQ(last_of_kind(*rx_shell, "transfer").trust, TRUST_TRUSTED);
        EXPECT_TRUE(last_of_kind(*rx_shell, "transfer").pair_device_id.empty());
    }
}

TEST(PairingOffer, OnlyAnUnpairedSenderThatProvedAKeyAndIsAnnouncedOnce) {
    const PublicKey a = key_pair(1)->public_key;
    const PeerIdentity v1;
    const PeerIdentity v2{2, a, {}};
    const PeerIdentity v2_without_key{2, std::nullopt, {}};
    const PeerTrust unverified;
    const PeerTrust trusted_peer{TRUST_TRUSTED, "id-a", "Bureau"};
    const PeerTrust warning{TRUST_WARNING, "id-a", "Bureau"};
    auto device = [](const char* id, int protocol) {
        DeviceInfo d;
        d.id = id;
        d.ip = "10.0.0.2";
        d.protocol = protocol;
        return d;
    };
    struct Case {
        const char* what;
        const PeerIdentity* peer;
        const PeerTrust* trust;
        std::vector<DeviceInfo> at_address;
        const char* offer;
    };
    const std::vector<Case> cases = {
        {"a stranger announced once", &v2, &unverified, {device("id-b", 2)}, "id-b"},
        {"beside a version 1 record", &v2, &unverified, {device("old", 1), device("id-b", 2)}, "id-b"},
        {"version 1 connection", &v1, &unverified, {device("id-b", 2)}, ""},
        {"no proven key", &v2_without_key, &unverified, {device("id-b", 2)}, ""},
        {"already paired", &v2, &trusted_peer, {device("id-a", 2)}, ""},
        {"a pretender", &v2, &warning, {device("id-a", 2)}, ""},
        {"announced nowhere", &v2, &unverified, {}, ""},
        {"announced as version 1 only", &v2, &unverified, {device("id-b", 1)}, ""},
        {"two devices could have sent", &v2, &unverified, {device("id-b", 2), device("id-c", 2)}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(pairing_offer(*c.peer, *c.trust, c.at_address), c.offer) << c.what;
}

TEST(PeerTrust, AProvenKeyDecidesAloneAnAnnouncedIdOnlyWarns) {
    const PublicKey a = key_pair(1)->public_key, b = key_pair(2)->public_key;
    const std::vector<TrustedDevice> store = {trusted("id-a", "Bureau", a)};
    PeerIdentity v1;
    PeerIdentity v2a{2, a, {}};
    PeerIdentity v2b{2, b, {}};
    struct Case {
        const PeerIdentity* peer;
        std::vector<std::string> announced;
        const char* trust;
    };
    const std::vector<Case> cases = {
        {&v2a, {}, TRUST_TRUSTED},         {&v2a, {"id-x"}, TRUST_TRUSTED},  // a new id, the same installation
        {&v2b, {"id-a"}, TRUST_WARNING},   {&v1, {"id-a"}, TRUST_WARNING},
        {&v1, {"id-x"}, TRUST_UNVERIFIED}, {&v2b, {}, TRUST_UNVERIFIED},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_peer(*c.peer, store, c.announced).trust, c.trust);
}

// "Associer cet appareil" in the question about a stranger's file: the
// sender announced under its own id ("tx-id") proves its key, then answers
// the pairing claiming a paired device's id. Nothing is paired; the paired
// device keeps its key, and no code was shown.
TEST_F(TrustedTransfer, AcceptingAndPairingNeverTakesOverAPairedIdentity) {
    const PublicKey tablet = key_pair(0x77)->public_key;
    ASSERT_TRUE(add_trusted_device(trusted("tablette-id", "Tablette", tablet)));
    rx.state.device_id->set("rx-id");
    tx.state.device_id->set("tx-id");
    put_device(rx, "tx-id", 2);
    rx_shell->pair = true;
    auto answering_shell = std::make_shared<FakeShell>();
    AppHandle answering = make_handle(answering_shell);
    answering.state.device_key->set(tx_key);        // the key the sender proved
    answering.state.device_id->set("tablette-id");  // the id it claims when pairing
    LoopbackReceiver pairing_port(answering);
    ReceiverLimits limits;
    limits.pairing_port = pairing_port.port();
    receiver = std::make_unique<LoopbackReceiver>(rx, limits);

    Status sent = send();
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(last_of_kind(*rx_shell, "transfer").pair_device_id, "tx-id");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (pairing_with_sender_runs() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(pairing_with_sender_runs());
    ASSERT_TRUE(pairing_port.wait_idle());

    EXPECT_EQ(find_trusted_device("tablette-id")->key, tablet);
    EXPECT_FALSE(find_trusted_key(tx_key->public_key));
    EXPECT_FALSE(find_trusted_device("tx-id"));
    for (const AcceptQuestion& q : rx_shell->questions()) EXPECT_NE(q.kind, "pair") << "a code was shown";
}

// The device the user picks answers the pairing under a paired device's id
// (its own key): from "Associer un appareil", from "Associer cet appareil"
// in a question, or with the paired id itself chosen. Nothing is paired
// and the paired device keeps its key.
TEST_F(TrustedTransfer, PairingNeverTakesOverAPairedIdentity) {
    const PublicKey tablet = key_pair(0x77)->public_key;
    tx.state.device_id->set("tx-id");
    rx.state.device_id->set("tablette-id");  // what rx claims when it answers
    put_device(tx, "tablette-id", 2);        // the paired id, announced by rx
    auto status_of = [](const Result<TrustedDevice>& r) -> Status {
        if (!r) return r.failure();
        return Status{};
    };
    struct Case {
        const char* what;
        std::function<Status()> pair;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"pairing with the chosen device", [&] { return status_of(pair_with_device(tx, "peer", receiver->port())); },
         PAIRING_OTHER_ID_ERROR},
        {"pairing with the sender from the question",
         [&]() -> Status {
             if (!start_pairing_with_sender(tx, "peer", rx_key->public_key, receiver->port()))
                 return fail("not started");
             while (pairing_with_sender_runs()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
             return Status{};
         },
         nullptr},
        {"pairing with the paired id itself",
         [&] { return status_of(pair_with_device(tx, "tablette-id", receiver->port())); }, PAIRING_ID_TAKEN_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(add_trusted_device(trusted("tablette-id", "Tablette", tablet)));
        const std::size_t asked_before = tx_shell->questions().size();
        Status paired = c.pair();
        ASSERT_TRUE(receiver->wait_idle());
        if (c.error) {
            ASSERT_FALSE(paired.ok());
            EXPECT_EQ(paired.error(), c.error);
        }
        // No code was shown on this side, and the paired device is intact.
        EXPECT_EQ(tx_shell->questions().size(), asked_before);
        ASSERT_TRUE(find_trusted_device("tablette-id"));
        EXPECT_EQ(find_trusted_device("tablette-id")->key, tablet);
        EXPECT_FALSE(find_trusted_key(rx_key->public_key));
    }
}

}  // namespace
}  // namespace ondira
