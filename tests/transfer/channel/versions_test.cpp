// The version 2 handshake: its state machine with fixed keys (the worked
// example of docs/protocol.md), hostile messages, and both ends over TCP
// with every pairing of versions.
#include <gtest/gtest.h>

#include <thread>

#include "support/hex.h"
#include "transfer/channel/header.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/channel_test_support.h"
#include "transfer/crypto/noise_handshake.h"
#include "transfer/crypto/primitives.h"

namespace ondira {
namespace {

using test::bytes_of;
using test::tcp_pair;
using test::TcpPair;
using testing::hex;
using testing::key_of;
using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

// The prefix is the magic for message 1 and empty for the others. The length goes low byte first,
// so 96 becomes 60 00; above 65535 it would be cut, far beyond the 96 bytes used here at most.
Bytes framed(std::span<const std::uint8_t> prefix, const Bytes& message) {
    Bytes out(prefix.begin(), prefix.end());
    out.push_back(static_cast<std::uint8_t>(message.size()));
    out.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// Derives the public half from the private key, so a test can compare what an end learned about
// its peer with a value obtained without the handshake.
std::shared_ptr<const DeviceKeyPair> key_pair(std::string_view private_hex) {
    return device_key_from_private(key_of(private_hex));
}

// The values printed in docs/protocol.md, section "Version 2". The test
// recomputes every one of them and checks the document still shows them.
struct Version2Example {
    // These four keys are the inputs; the values after them are computed from them and from the
    // header and file of the test.
    const char* sender_static = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
    const char* receiver_static = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
    const char* sender_ephemeral = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
    const char* receiver_ephemeral = "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f";
    const char* message1 =
        "4f4e444952412f322000358072d6365880d1aeea329adf9121383851ed21a28e"
        "3b75e965d0d2cd166254";
    // 6000 is 96: a 32-byte ephemeral key, the static key encrypted to 48, and the 16-byte tag of
    // an empty payload.
    const char* message2 =
        "600079a631eede1bf9c98f12032cdeadd0e7a079398fc786b88cc846ec89af85"
        "a51adaef603efb33291d69ae79aa6f8cde34af6677e9069e39160986d43d4648"
        "926b0ee87e58b3ed85e883b4f1aa7ef75c59e9501f5cfc31ae1b0af26ae7c2ff"
        "f40e";
    // 4000 is 64: the sender's static key encrypted to 48 and the tag of an empty payload.
    const char* message3 =
        "4000d84edb1887b2f0c1d79ac10045329fe07f920018d14d5f5c3b6f451bd317"
        "69256635aad3f677d3ed5ab87b2c36665793b018124f8a94aede3e2a10ebf176"
        "2078";
    const char* handshake_hash = "1c21d938a46ce410349d1f6e7bb4ab091265e269b295270b47f5a01d95fe3ed7";
    const char* sender_key = "233b498218f3f243e9b12327db28ab0d29a7f66a268980b4ab06f5a942eefd1b";
    const char* receiver_key = "ad31d40052fb802f78fdef91374b8ddb3977f0d17e1c6a24f9ae8d89155cf9ca";
    // 94 is 148, so the header's JSON takes 132 bytes and the tag 16.
    const char* header_frame =
        "9400000074f7562727cd5ba96b77eaaf833af189cbb1e08a98385eb1d9dc4c13"
        "9c224214f3992cee723f1356edf4bcf86280ee297562134e015030e01010fd0d"
        "b0911604e1be7e7fc02df0a157a8c78f13e3c8f1a68c21a48026c7ab5295ae62"
        "c0a2d7dbac5996bd7d9885ef4cc2b2ffa3b20f6692e34dc66f97c37893d27b6b"
        "95a44840db495ff18105123e41beaa9063213bb76e15fd7d";
    // 18 is 24: an offset of 8 bytes and the tag. The data frame has the same length because
    // bonjour and its newline are also 8 bytes.
    const char* offset_frame = "18000000d8359bd0b96f64bd11d83ac9ffb57ea16646bc37dd7ed6eb";
    const char* data_frame = "1800000050ab4b4924f001679167a8e706bebdac495ffa4ab0f19b95";
};

TEST(Version2, WorkedExampleOfTheProtocolDocument) {
    const Version2Example ex;
    const Key sender_static = key_of(ex.sender_static);
    const Key receiver_static = key_of(ex.receiver_static);
    // Both ends must be given the same magic: it is hashed, and two different ones would make the
    // first tag fail.
    NoiseXX sender(NoiseXX::Role::Initiator, sender_static, VERSION2_MAGIC);
    NoiseXX receiver(NoiseXX::Role::Responder, receiver_static, VERSION2_MAGIC);
    // Must come before the messages that carry these keys, or the ephemeral parts would not match
    // the printed ones.
    sender.fix_ephemeral(key_of(ex.sender_ephemeral));
    receiver.fix_ephemeral(key_of(ex.receiver_ephemeral));

    // Writing and reading strictly alternate, each step building on the state left by the one
    // before. Hence ASSERT: after a failure the remaining comparisons would mean nothing.
    auto m1 = sender.write_message();
    ASSERT_TRUE(m1.ok());
    ASSERT_TRUE(receiver.read_message(*m1).ok());
    auto m2 = receiver.write_message();
    ASSERT_TRUE(m2.ok());
    ASSERT_TRUE(sender.read_message(*m2).ok());
    auto m3 = sender.write_message();
    ASSERT_TRUE(m3.ok());
    ASSERT_TRUE(receiver.read_message(*m3).ok());
    // Only the first message has the magic in front; the two others start with their length.
    EXPECT_EQ(hex(framed(VERSION2_MAGIC, *m1)), ex.message1);
    EXPECT_EQ(hex(framed({}, *m2)), ex.message2);
    EXPECT_EQ(hex(framed({}, *m3)), ex.message3);

    EXPECT_EQ(sender.handshake_hash(), receiver.handshake_hash());
    EXPECT_EQ(hex(sender.handshake_hash()), ex.handshake_hash);
    // Each end learns the other's static key during the handshake, the sender from message 2 and
    // the receiver from message 3.
    EXPECT_EQ(*sender.remote_static(), key_pair(ex.receiver_static)->public_key);
    EXPECT_EQ(*receiver.remote_static(), key_pair(ex.sender_static)->public_key);
    SymmetricKey k1, k2, r1, r2;
    // Both ends return the two keys in the same order, the initiator's sending key first, so the
    // receiver has to read with r1 and write with r2.
    ASSERT_TRUE(sender.split(k1, k2));
    ASSERT_TRUE(receiver.split(r1, r2));
    EXPECT_EQ(k1, r1);
    EXPECT_EQ(k2, r2);
    EXPECT_EQ(hex(k1), ex.sender_key);
    EXPECT_EQ(hex(k2), ex.receiver_key);

    // The same header and file as version 1's example, in frames under the split keys.
    const char* file = "bonjour\n";
    TransferHeader header;
    header.name = "bonjour.txt";
    header.size = 8;
    header.sha256 = sha256_hex(bytes_of(file));
    SecureChannel sending = test::fixed_channel(ChannelRole::Sender);
    sending.key = k1.copy();
    SecureChannel answering = test::fixed_channel(ChannelRole::Receiver);
    answering.key = k2.copy();
    // The header has to be framed before the file on this channel: its counter goes on from one
    // call to the next, and the printed data frame is the second one. The plaintext is the bare
    // JSON, with no type byte in front as in version 3.
    EXPECT_EQ(hex(test::wire_frames(sending, {bytes_of(write_header_json(header))})[0]), ex.header_frame);
    // Eight zero bytes are the offset 0: send from the start. This is the other direction, so it
    // is the first frame under its own key.
    EXPECT_EQ(hex(test::wire_frames(answering, {Bytes(8, 0)})[0]), ex.offset_frame);
    EXPECT_EQ(hex(test::wire_frames(sending, {bytes_of(file)})[0]), ex.data_frame);

    const std::string doc = test::protocol_document_unwrapped();
    // The input keys are looked up as well, since a reader of the document needs them to redo the
    // computation.
    for (const char* value : {ex.sender_static, ex.receiver_static, ex.sender_ephemeral, ex.receiver_ephemeral,
                              ex.message1, ex.message2, ex.message3, ex.handshake_hash, ex.sender_key, ex.receiver_key,
                              ex.header_frame, ex.offset_frame, ex.data_frame}) {
        EXPECT_NE(doc.find(value), std::string::npos) << "docs/protocol.md lacks " << value;
    }
    EXPECT_NE(test::protocol_document().find(std::string(NOISE_PROTOCOL_NAME)), std::string::npos);
}

TEST(Version2, MessagesOutOfTurnOrAlteredEndTheHandshake) {
    const Key a = key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Key b = key_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    {
        NoiseXX responder(NoiseXX::Role::Responder, b, VERSION2_MAGIC);
        EXPECT_FALSE(responder.write_message().ok()) << "the initiator speaks first";
        NoiseXX initiator(NoiseXX::Role::Initiator, a, VERSION2_MAGIC);
        // 32 bytes is the right size for a first message, so the refusal comes from the turn and
        // not from the length.
        EXPECT_FALSE(initiator.read_message(Bytes(32, 1)).ok());
    }
    // Each message of a good run, altered in one byte, or cut, or grown past
    // the limit, is refused by its reader; the reader is spent afterwards.
    enum class Damage { FlipFirst, FlipLast, Cut, Oversize };
    // Three messages and four kinds of damage give twelve runs. Each builds its own pair, because
    // a reader that has refused cannot be used again.
    for (int target = 0; target < 3; ++target) {
        for (Damage damage : {Damage::FlipFirst, Damage::FlipLast, Damage::Cut, Damage::Oversize}) {
            SCOPED_TRACE(::testing::Message() << "message " << target + 1 << ", damage " << int(damage));
            NoiseXX initiator(NoiseXX::Role::Initiator, a, VERSION2_MAGIC);
            NoiseXX responder(NoiseXX::Role::Responder, b, VERSION2_MAGIC);
            // Indexed by message: the initiator writes the first and third, the responder the
            // second. For target 2 the loop below passes messages 0 and 1 intact.
            NoiseXX* writers[] = {&initiator, &responder, &initiator};
            NoiseXX* readers[] = {&responder, &initiator, &responder};
            for (int i = 0; i < target; ++i) {
                auto m = writers[i]->write_message();
                ASSERT_TRUE(m.ok());
                ASSERT_TRUE(readers[i]->read_message(*m).ok());
            }
            auto m = writers[target]->write_message();
            ASSERT_TRUE(m.ok());
            // Damages a copy; the intact message is needed again at the end of the run.
            Bytes bad = *m;
            switch (damage) {
                case Damage::FlipFirst: bad.front() ^= 0x01; break;
                // In message 1 this is the top bit of the key, which X25519 ignores. The shared
                // secret stays the same, but the hash covers the bytes as received, so the next
                // tag still fails.
                case Damage::FlipLast: bad.back() ^= 0x80; break;
                case Damage::Cut: bad.pop_back(); break;
                // One byte past the limit, padded with zeros.
                case Damage::Oversize: bad.resize(MAX_HANDSHAKE_MESSAGE + 1); break;
            }
            // The first message travels in the clear: a flipped byte there
            // is only a different ephemeral key, and the handshake then
            // fails one message later, at the next tag.
            auto read = readers[target]->read_message(bad);
            if (target == 0 && (damage == Damage::FlipFirst || damage == Damage::FlipLast)) {
                ASSERT_TRUE(read.ok());
                // The responder has hashed another ephemeral key than the one the initiator sent,
                // so its reply carries a tag that the initiator cannot verify.
                auto reply = readers[0]->write_message();
                ASSERT_TRUE(reply.ok());
                EXPECT_FALSE(writers[0]->read_message(*reply).ok());
                continue;
            }
            EXPECT_FALSE(read.ok());
            // The message offered now is the undamaged one, which this reader would have taken at
            // first; only its spent state can explain the refusal.
            EXPECT_FALSE(readers[target]->read_message(*m).ok()) << "a refused state must stay refused";
        }
    }
}

TEST(Version2, ALowOrderEphemeralKeyIsRefused) {
    NoiseXX responder(NoiseXX::Role::Responder,
                      key_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"), VERSION2_MAGIC);
    // Reading message 1 only stores the key. The first Diffie-Hellman step belongs to writing
    // message 2, so that is where the zero point has to be caught.
    ASSERT_TRUE(responder.read_message(Bytes(32, 0)).ok());
    // ee with the zero point gives the all-zero secret everyone knows.
    EXPECT_FALSE(responder.write_message().ok());
}

// Both ends over loopback TCP, as the sender and the receiver call them.
struct Ends {
    // Both start as failures, so an end that does not get as far as storing its result cannot pass
    // for a success.
    Result<SecureChannel> sender = fail("not run");
    Result<SecureChannel> receiver = fail("not run");
};

Ends connect_ends(TcpPair& pair, const SenderChannelOptions& options, const DeviceKeyPair* receiver_key) {
    Ends ends;
    // The two ends wait for each other's messages, so they need two threads. Each writes only its
    // own field of `ends`, and the join comes before both are read.
    std::thread receiver([&] {
        SocketReader reader(pair.server);
        ends.receiver = accept_receiver_channel(pair.server, receiver_key, reader);
        // The receiver reads the header next; a sender that gave up shows as
        // a closed stream or a frame error here.
        if (ends.receiver) {
            std::vector<std::uint8_t> header;
            auto got = read_frame(*ends.receiver, reader, header);
            // An error and an end of the stream both count as no header; the content is looked at
            // only when a frame came.
            if (!got || *got != FrameRead::Frame) ends.receiver = fail("no header");
            else if (header != bytes_of("{}")) ends.receiver = fail("another header");
        }
    });
    {
        SocketReader reader(pair.client);
        ends.sender = open_sender_channel(pair.client, options, reader);
        if (ends.sender) {
            // A channel that opened but cannot carry the header counts as a failed sender.
            Status wrote = write_frame(*ends.sender, pair.client, bytes_of("{}"));
            if (!wrote) ends.sender = fail(wrote.error());
        }
        // Done even when the sender failed: the receiver may be waiting for a frame, and the end
        // of the stream is what lets it finish. It must therefore come before the join.
        pair.client.shutdown_write();
    }
    receiver.join();
    return ends;
}

TEST(Version2, EachPairingOfVersionsAgreesOnTheChannelOrFailsBeforeTheHeader) {
    // These pointers own the keys, while the table and the options hold raw pointers to them, so
    // they must outlive the loop.
    auto alice = key_pair("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    auto bob = key_pair("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    // Used only as an expected key that the receiver does not have; no end runs with it.
    auto mallory = key_pair("0900000000000000000000000000000000000000000000000000000000000000");
    struct Case {
        const char* what;
        const DeviceKeyPair* sender_key;
        bool announced_v2;
        // Without a value the sender takes whichever key the receiver proves.
        std::optional<PublicKey> expected;
        const DeviceKeyPair* receiver_key;
        int version;               // 0: the sender fails
        const char* sender_error;  // when it fails, if the text matters
    };
    // Version 2 needs a sender key, the announcement and a receiver key. If one of the first two
    // is missing, the sender falls back to version 1, unless a key is expected: version 1 proves
    // none, so it fails. A receiver without a key makes a version 2 sender fail; it does not retry
    // with version 1.
    const Case cases[] = {
        {"version 2 both ways", alice.get(), true, std::nullopt, bob.get(), 2, nullptr},
        {"version 2 with the expected key", alice.get(), true, bob->public_key, bob.get(), 2, nullptr},
        {"sender without a key", nullptr, true, std::nullopt, bob.get(), 1, nullptr},
        {"device that did not announce version 2", alice.get(), false, std::nullopt, bob.get(), 1, nullptr},
        {"version 1 both ways", nullptr, false, std::nullopt, nullptr, 1, nullptr},
        {"another key than the expected one", alice.get(), true, mallory->public_key, bob.get(), 0,
         PEER_KEY_MISMATCH_ERROR},
        {"expected key, device announced version 1 only", alice.get(), false, bob->public_key, bob.get(), 0,
         PEER_UNPROVEN_ERROR},
        {"expected key, sender without a key", nullptr, true, bob->public_key, bob.get(), 0, PEER_UNPROVEN_ERROR},
        {"version 2 sender, receiver speaking version 1 only", alice.get(), true, std::nullopt, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TcpPair pair = tcp_pair();
        SenderChannelOptions options;
        options.own_key = c.sender_key;
        options.peer_speaks_version2 = c.announced_v2;
        options.expected_peer_key = c.expected;
        Ends ends = connect_ends(pair, options, c.receiver_key);
        if (c.version == 0) {
            ASSERT_FALSE(ends.sender.ok());
            if (c.sender_error) {
                EXPECT_EQ(ends.sender.error(), c.sender_error);
            }
            // Checked for a wrong key too: the sender must give up before its first frame, or the
            // file's name would reach the wrong device.
            EXPECT_FALSE(ends.receiver.ok()) << "the receiver must never see a header";
            continue;
        }
        ASSERT_TRUE(ends.sender.ok()) << ends.sender.error();
        ASSERT_TRUE(ends.receiver.ok()) << ends.receiver.error();
        const SecureChannel& s = *ends.sender;
        const SecureChannel& r = *ends.receiver;
        EXPECT_EQ(s.peer.version, c.version);
        EXPECT_EQ(r.peer.version, c.version);
        if (c.version == 1) {
            // Version 1 leaves the key empty at both ends, so a caller can tell that the peer has
            // proved nothing.
            EXPECT_FALSE(s.peer.static_key);
            EXPECT_FALSE(r.peer.static_key);
            continue;
        }
        EXPECT_EQ(s.peer.static_key, bob->public_key);
        EXPECT_EQ(r.peer.static_key, alice->public_key);
        EXPECT_EQ(s.peer.handshake_hash, r.peer.handshake_hash);
        // Two hashes left at their zero default would also be equal, which the line above would
        // accept.
        EXPECT_NE(s.peer.handshake_hash, Key{});
        EXPECT_NE(s.key, s.recv_key) << "one key per direction";
    }
}

TEST(Version2, AReceiverBoundsWhatAHostileSenderWrites) {
    auto bob = key_pair("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const Bytes magic(VERSION2_MAGIC.begin(), VERSION2_MAGIC.end());
    Bytes huge_length = magic;
    // Announces 65535 bytes and sends none. The expected error is the one for a bad message, not
    // for a short read, which shows that the length is judged before its bytes are awaited.
    huge_length.insert(huge_length.end(), {0xff, 0xff});
    // The length 1f 00 is true and all 31 bytes arrive, so what is refused is the message itself,
    // one byte short of a key.
    Bytes short_message = framed(VERSION2_MAGIC, Bytes(31, 7));
    struct Case {
        const char* what;
        Bytes stream;
        const char* error;
    };
    // The last row stops after 5 of the magic's 8 bytes, before a version can be recognised.
    const Case cases[] = {
        {"nothing after the magic", magic, SHORT_READ_ERROR},
        {"a length beyond the limit, refused before its bytes", huge_length, HANDSHAKE_MESSAGE_ERROR},
        {"a first message shorter than a key", short_message, HANDSHAKE_MESSAGE_ERROR},
        {"a stream shorter than the magic", Bytes(magic.begin(), magic.begin() + 5), SHORT_READ_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TcpPair pair = tcp_pair();
        // Declared after the pair, so it is destroyed before the socket it was given.
        test::Feeder feeder(pair.client, c.stream);
        SocketReader reader(pair.server);
        auto channel = accept_receiver_channel(pair.server, bob.get(), reader);
        ASSERT_FALSE(channel.ok());
        // The exact text matters here: it tells a stream that ended early from a message refused
        // for its size.
        EXPECT_EQ(channel.error(), c.error);
    }
}

}  // namespace
}  // namespace ondira
