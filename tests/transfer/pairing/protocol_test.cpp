// Pairing: the code and commitment against the document's worked example,
// the request a receiver tells from a file header, and whole exchanges over
// real authenticated channels: both confirm, either refuses, a responder
// that breaks its commitment, and a device in the middle whose two codes
// cannot be made equal.
#include "transfer/pairing/protocol.h"

#include <thread>

#include "store/device_key.h"
#include "transfer/channel_test_support.h"
#include "transfer/engine_support.h"

namespace ondira {
namespace {

using test::FakeShell;
using test::tcp_pair;
using test::TcpPair;

std::array<std::uint8_t, 32> bytes32(std::string_view hex) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    char buf[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// The values docs/protocol.md prints for pairing.
struct PairingExample {
    const char* h = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
    const char* ni = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafa0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
    const char* nr = "505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f";
    const char* commitment = "5fe5f61ead5177c43b50e099ec96eb721689850aa610d874066c6e8a5b381ed7";
    const char* code = "997473";
    // The same with the first byte of ni set to 09: a code below 100000.
    const char* ni_small = "09a1a2a3a4a5a6a7a8a9aaabacadaeafa0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
    const char* code_small = "039454";
};

TEST(Pairing, WorkedExampleOfTheProtocolDocument) {
    const PairingExample ex;
    EXPECT_EQ(hex(pairing_commitment(bytes32(ex.h), bytes32(ex.nr))), ex.commitment);
    EXPECT_EQ(pairing_code(bytes32(ex.h), bytes32(ex.ni), bytes32(ex.nr)), ex.code);
    EXPECT_EQ(pairing_code(bytes32(ex.h), bytes32(ex.ni_small), bytes32(ex.nr)), ex.code_small);

    const std::string doc = test::protocol_document_unwrapped();
    for (const char* value : {ex.h, ex.ni, ex.nr, ex.commitment, ex.code, ex.ni_small, ex.code_small})
        EXPECT_NE(doc.find(value), std::string::npos) << "docs/protocol.md lacks " << value;
    for (const char* label : {PAIRING_COMMIT_LABEL, PAIRING_CODE_LABEL})
        EXPECT_NE(test::protocol_document().find(label), std::string::npos) << label;
}

TEST(Pairing, RequestIsToldApartFromAFileHeader) {
    struct Case {
        std::string frame;
        bool is_request;
        bool valid;
    };
    const std::string long_id(PAIRING_ID_LIMIT + 1, 'x');
    const std::vector<Case> cases = {
        {write_pairing_request({"id-1", "Bureau"}), true, true},
        {"{\"count\":1,\"name\":\"pair.txt\",\"session\":null,\"sha256\":\"\",\"size\":3}", false, false},
        {"{\"name\":\"\\\"pair\\\"\",\"size\":3}", false, false},
        {"{\"x\":{\"pair\":1,\"id\":\"a\",\"name\":\"b\"}}", false, false},  // not at the top
        {"not json \"pair\"", false, false},
        {"{\"pair\":2,\"id\":\"a\",\"name\":\"b\"}", true, false},
        {"{\"pair\":1,\"name\":\"b\"}", true, false},
        {"{\"pair\":1,\"id\":\"\",\"name\":\"b\"}", true, false},
        {"{\"pair\":1,\"id\":7,\"name\":\"b\"}", true, false},
        {"{\"pair\":1,\"id\":\"" + long_id + "\",\"name\":\"b\"}", true, false},
        {"{\"pair\":1,\"id\":\"a\",\"name\":\"" + std::string(PAIRING_NAME_LIMIT + 1, 'n') + "\"}", true, false},
    };
    for (const Case& c : cases) {
        auto got = read_pairing_request(c.frame);
        ASSERT_EQ(got.has_value(), c.is_request) << c.frame;
        if (!got) continue;
        EXPECT_EQ(got->ok(), c.valid) << c.frame;
    }
    auto parsed = read_pairing_request(write_pairing_request({"id-1", "Bureau"}));
    EXPECT_EQ((*parsed)->id, "id-1");
    EXPECT_EQ((*parsed)->name, "Bureau");
}

std::shared_ptr<const DeviceKeyPair> key_pair(std::uint8_t seed) {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(seed);
    return device_key_from_private(secret);
}

// One end of a pairing: its own key, a shell that answers its user's
// question, and what came out.
struct End {
    std::shared_ptr<const DeviceKeyPair> key;
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    AppHandle handle;
    std::optional<Result<PairedPeer>> result;

    End(std::uint8_t seed, bool confirms) : key(key_pair(seed)), handle(test::make_handle(shell)) {
        shell->answer = confirms;
    }
    std::string shown_code() {
        auto asked = shell->questions();
        return asked.empty() ? std::string() : asked.back().code;
    }
};

void run_initiator(End& end, Socket& socket, const PairingClaim& self) {
    SocketReader reader(socket);
    auto channel = open_sender_channel(socket, SenderChannelOptions{end.key.get(), true, std::nullopt}, reader);
    ASSERT_TRUE(channel.ok()) << channel.error();
    end.result = pair_as_initiator(*channel, PairingSide{end.handle, socket, reader, self, "10.0.0.2"});
}

void run_responder(End& end, Socket& socket, const PairingClaim& self) {
    SocketReader reader(socket);
    auto channel = accept_receiver_channel(socket, end.key.get(), reader);
    ASSERT_TRUE(channel.ok()) << channel.error();
    std::vector<std::uint8_t> frame;
    ASSERT_TRUE(read_frame(*channel, reader, frame).ok());
    auto request = read_pairing_request(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
    ASSERT_TRUE(request && request->ok());
    end.result = pair_as_responder(*channel, PairingSide{end.handle, socket, reader, self, "10.0.0.1"}, **request);
}

TEST(Pairing, BothEndsMustConfirmTheSameCode) {
    struct Case {
        bool initiator_confirms;
        bool responder_confirms;
        const char* initiator_error;
        const char* responder_error;
    };
    const std::vector<Case> cases = {
        {true, true, nullptr, nullptr},
        {true, false, PAIRING_PEER_REFUSED_ERROR, PAIRING_REFUSED_ERROR},
        {false, true, PAIRING_REFUSED_ERROR, PAIRING_PEER_REFUSED_ERROR},
        {false, false, PAIRING_REFUSED_ERROR, PAIRING_REFUSED_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.initiator_confirms) + "/" + std::to_string(c.responder_confirms));
        End a(0x11, c.initiator_confirms), b(0x22, c.responder_confirms);
        TcpPair pair = tcp_pair();
        std::thread responder([&] { run_responder(b, pair.server, {"id-b", "Salon"}); });
        run_initiator(a, pair.client, {"id-a", "Bureau"});
        responder.join();
        ASSERT_TRUE(a.result && b.result);

        // Both screens showed the same six digits, as a pairing question.
        ASSERT_EQ(a.shell->questions().size(), 1u);
        ASSERT_EQ(b.shell->questions().size(), 1u);
        const AcceptQuestion qa = a.shell->questions()[0];
        EXPECT_EQ(qa.kind, "pair");
        EXPECT_EQ(qa.code.size(), 6u);
        EXPECT_EQ(qa.code, b.shown_code());
        EXPECT_NE(qa.message.find("Salon"), std::string::npos) << qa.message;
        EXPECT_NE(b.shell->questions()[0].message.find("Bureau"), std::string::npos);

        if (c.initiator_error) {
            ASSERT_FALSE(a.result->ok());
            EXPECT_EQ(a.result->error(), c.initiator_error);
        } else {
            ASSERT_TRUE(a.result->ok()) << a.result->error();
            EXPECT_EQ((*a.result)->claim.id, "id-b");
            EXPECT_EQ((*a.result)->claim.name, "Salon");
            EXPECT_EQ((*a.result)->key, b.key->public_key);
        }
        if (c.responder_error) {
            ASSERT_FALSE(b.result->ok());
            EXPECT_EQ(b.result->error(), c.responder_error);
        } else {
            ASSERT_TRUE(b.result->ok()) << b.result->error();
            EXPECT_EQ((*b.result)->claim.id, "id-a");
            EXPECT_EQ((*b.result)->key, a.key->public_key);
        }
    }
}

TEST(Pairing, VersionOneChannelCannotPair) {
    End a(0x11, true);
    TcpPair pair = tcp_pair();
    std::thread responder([&] { (void)establish_channel(pair.server, ChannelRole::Receiver); });
    auto channel = establish_channel(pair.client, ChannelRole::Sender);
    responder.join();
    ASSERT_TRUE(channel.ok());
    SocketReader reader(pair.client);
    auto result = pair_as_initiator(*channel, PairingSide{a.handle, pair.client, reader, {"id-a", "A"}, "x"});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), PAIRING_UNSUPPORTED_ERROR);
    EXPECT_TRUE(a.shell->questions().empty());
}

// A responder that reveals another nonce than the one it committed to (what
// a device in the middle would need to steer the code) is caught before any
// code is shown.
TEST(Pairing, ABrokenCommitmentStopsBeforeTheCode) {
    End a(0x11, true), b(0x22, true);
    TcpPair pair = tcp_pair();
    std::thread cheat([&] {
        SocketReader reader(pair.server);
        auto channel = accept_receiver_channel(pair.server, b.key.get(), reader);
        ASSERT_TRUE(channel.ok());
        std::vector<std::uint8_t> frame;
        ASSERT_TRUE(read_frame(*channel, reader, frame).ok());
        PairingNonce committed{}, revealed{};
        revealed[0] = 1;
        const std::string reply = "{\"id\":\"id-b\",\"name\":\"Salon\",\"commit\":\"" +
                                  hex(pairing_commitment(channel->peer.handshake_hash, committed)) + "\"}";
        ASSERT_TRUE(write_frame(*channel, pair.server, test::bytes_of(reply)).ok());
        ASSERT_TRUE(read_frame(*channel, reader, frame).ok());
        ASSERT_TRUE(write_frame(*channel, pair.server, revealed).ok());
        (void)read_frame(*channel, reader, frame);
    });
    run_initiator(a, pair.client, {"id-a", "Bureau"});
    pair.client.close();
    cheat.join();
    ASSERT_TRUE(a.result && !a.result->ok());
    EXPECT_EQ(a.result->error(), PAIRING_TAMPERED_ERROR);
    EXPECT_TRUE(a.shell->questions().empty());
}

// A device in the middle runs one handshake with each end (it cannot pass
// the ends' own handshakes through: each proves its key to it) and plays
// responder toward one, initiator toward the other. The two screens then
// show codes from two different handshake hashes and nonces it could not
// choose after seeing the others: they differ (but for one chance in a
// million), and the users refuse.
TEST(Pairing, ARelayInTheMiddleMakesTheCodesDiffer) {
    End a(0x11, true), b(0x22, true), relay_as_b(0x33, true), relay_as_a(0x33, true);
    TcpPair left = tcp_pair();   // a -> relay
    TcpPair right = tcp_pair();  // relay -> b
    std::thread to_b([&] { run_responder(b, right.server, {"id-b", "Salon"}); });
    std::thread relay([&] {
        // It answers a as "Salon", then asks b in a's name.
        std::thread toward_a([&] { run_responder(relay_as_b, left.server, {"id-b", "Salon"}); });
        run_initiator(relay_as_a, right.client, {"id-a", "Bureau"});
        toward_a.join();
    });
    run_initiator(a, left.client, {"id-a", "Bureau"});
    relay.join();
    to_b.join();
    ASSERT_FALSE(a.shown_code().empty());
    ASSERT_FALSE(b.shown_code().empty());
    EXPECT_NE(a.shown_code(), b.shown_code());
    // What each end would store is the relay's key, never the other end's:
    // the codes are the users' only defence, and here they tell.
    ASSERT_TRUE(a.result && a.result->ok());
    EXPECT_EQ((*a.result)->key, relay_as_b.key->public_key);
}

}  // namespace
}  // namespace ondira
