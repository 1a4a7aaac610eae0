// Version 3's messages: what each reader accepts and refuses, and the worked
// example of docs/protocol.md, recomputed and looked up in the document.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "store/device_key.h"
#include "support/hex.h"
#include "transfer/channel/header.h"
#include "transfer/channel/stream_messages.h"
#include "transfer/channel_test_support.h"
#include "transfer/crypto/noise_handshake.h"
#include "transfer/crypto/sha256.h"

namespace ondira {
namespace {

using test::bytes_of;
using testing::hex;
using testing::key_of;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(StreamMessages, EachReaderTakesItsOwnMessagesAtTheirSizesOnly) {
    const Bytes answer = encode_answer({7, AnswerKind::send, ErrorCode::unspecified, 0x0102030405060708});
    const Bytes receipt = encode_receipt({7, false, ErrorCode::no_space});
    struct Case {
        const char* what;
        Bytes plaintext;
        bool from_sender;
        bool accepted;
    };
    const Case cases[] = {
        {"empty", {}, true, false},
        {"a header", encode_header_message("{}"), true, true},
        {"an empty header", bytes({0x01}), true, false},
        {"a header past its limit", Bytes(2 + STREAM_HEADER_LIMIT, 0x01), true, false},
        {"data", bytes({0x02, 9}), true, true},
        {"data without a byte", bytes({0x02}), true, false},
        {"an end", bytes({0x03}), true, true},
        {"an end with its digest", encode_end_message(Bytes(32, 1)), true, true},
        {"an end with half a digest", encode_end_message(Bytes(16, 1)), true, false},
        {"an abandon", bytes({0x04}), true, true},
        {"an abandon with a byte", bytes({0x04, 0}), true, false},
        {"an answer from the sender", answer, true, false},
        {"an answer", answer, false, true},
        {"a short answer", Bytes(answer.begin(), answer.end() - 1), false, false},
        {"an answer of an unknown kind",
         [&] {
             Bytes a = answer;
             a[5] = 5;
             return a;
         }(),
         false, false},
        {"an answer asking for the digest first",
         encode_answer({7, AnswerKind::digest_first, ErrorCode::unspecified, 0}), false, true},
        {"a room", encode_room({7, 5000000, 3500000}), false, true},
        {"a short room", Bytes(STREAM_ROOM_LEN - 1, 0x13), false, false},
        {"a room from the sender", encode_room({7, 1, 2}), true, false},
        {"a receipt", receipt, false, true},
        {"a receipt of an unknown outcome",
         [&] {
             Bytes r = receipt;
             r[5] = 2;
             return r;
         }(),
         false, false},
        {"a header from the receiver", encode_header_message("{}"), false, false},
        {"an unknown type", bytes({0x7f}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = c.from_sender ? read_sender_message(c.plaintext) : read_receiver_message(c.plaintext);
        EXPECT_EQ(read.ok(), c.accepted);
        if (!read) {
            EXPECT_EQ(read.error_code(), ErrorCode::invalid_input);
        }
    }
    auto a = read_receiver_message(answer);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->answer.index, 7u);
    EXPECT_EQ(a->answer.offset, 0x0102030405060708u);
    auto r = read_receiver_message(receipt);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->receipt.stored);
    EXPECT_EQ(r->receipt.reason, ErrorCode::no_space);
    auto room = read_receiver_message(encode_room({7, 0x0102030405060708, 0x1112131415161718}));
    ASSERT_TRUE(room.ok());
    EXPECT_EQ(room->room.index, 7u);
    EXPECT_EQ(room->room.needed, 0x0102030405060708u);
    EXPECT_EQ(room->room.available, 0x1112131415161718u);
    // A handshake payload says the revision its writer reads: nothing or
    // a zero byte is the first one.
    EXPECT_EQ(stream_revision_of({}), 1);
    EXPECT_EQ(stream_revision_of(bytes({0})), 1);
    EXPECT_EQ(stream_revision_of(bytes({2, 9})), 2);
    // A reason byte this side does not know reads as unspecified.
    EXPECT_EQ(reason_from_byte(200), ErrorCode::unspecified);
}

// The values docs/protocol.md prints in its section on version 3.
struct Version3Example {
    const char* message1 =
        "4f4e444952412f332000358072d6365880d1aeea329adf9121383851ed21a28e"
        "3b75e965d0d2cd166254";
    const char* handshake_hash = "0071561e400c3f7b813ca3071ae60b3433912e3ebda5707e5ca70ee7f87da1ed";
    const char* sender_key = "233b498218f3f243e9b12327db28ab0d29a7f66a268980b4ab06f5a942eefd1b";
    const char* receiver_key = "ad31d40052fb802f78fdef91374b8ddb3977f0d17e1c6a24f9ae8d89155cf9ca";
    const char* header0 =
        "a00000000eae172b3dd641ff737cf4a1cf35fd818ca9f8ca95395ab4c3db1049"
        "902e141afdc83af872251557a1ece8af6283b6292a280114555427ec1013bc51"
        "b0c41452b5ec7e7ac128f5a05fff9f8e4ab593f3a78273a5d42bc6ae559cae6b"
        "c7f48b8ba45b9ebe709f80bc48c0e3a6a3eb5931c6e51dc338c69b2e9cc2616b"
        "caef414c831645b6c3d1285ca71549805b91e85aef123c9b41381295c8f8c0f3"
        "7962a56b";
    const char* header1 =
        "9d00000033bf074024f01d19b23cebe11cfe7b35db6329697d21887153f5ee30"
        "127f750f56d1e44c03c7e82c89d178e19199efc90b611010a6f578a1f2f944c8"
        "7d223042b1bf4c954d9428909206105accf38a4c93dc8b914fbaf6296b3c3b80"
        "e75b452f092e597c47efcad64b2468fe3aeb887ca0e2a8f3cbcb75a5d850b662"
        "dd11479c758dadf049ff15c6761bf436e96259bf1557eb6097c3ee7f5fd04723"
        "2d";
    const char* answer0 =
        "1f000000c9359bd0b96f64bd8d41d726c56e5dbefa4d69cbb8083d282787ce99"
        "2c8e07";
    const char* answer1 =
        "1f0000007d51f298ffab7271a155431a16fd5000527330d8deb127fe30698cac"
        "d15090";
    const char* data0 = "1900000019fcdc7eb9d401f81a94a24a0440c35ca33f60e1da8697013c";
    const char* end0 = "11000000397341d1d30dfc3667d8a9302d2bed3348";
    const char* receipt0 = "1700000001e67716bb12aea399f9ccde814e33ff6a392f28e4d4c4";
};

TEST(StreamMessages, WorkedExampleOfTheProtocolDocument) {
    const Version3Example ex;
    // The static and ephemeral keys of version 2's example.
    NoiseXX sender(NoiseXX::Role::Initiator, key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"),
                   VERSION3_MAGIC);
    NoiseXX receiver(NoiseXX::Role::Responder,
                     key_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"), VERSION3_MAGIC);
    sender.fix_ephemeral(key_of("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"));
    receiver.fix_ephemeral(key_of("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"));
    auto m1 = sender.write_message();
    ASSERT_TRUE(m1.ok());
    ASSERT_TRUE(receiver.read_message(*m1).ok());
    auto m2 = receiver.write_message();
    ASSERT_TRUE(m2.ok());
    ASSERT_TRUE(sender.read_message(*m2).ok());
    auto m3 = sender.write_message();
    ASSERT_TRUE(m3.ok());
    ASSERT_TRUE(receiver.read_message(*m3).ok());
    Bytes first(VERSION3_MAGIC.begin(), VERSION3_MAGIC.end());
    first.push_back(static_cast<std::uint8_t>(m1->size()));
    first.push_back(0);
    first.insert(first.end(), m1->begin(), m1->end());
    SymmetricKey k1, k2;
    ASSERT_TRUE(sender.split(k1, k2));

    // A batch of two: bonjour.txt, then vide.txt, which the receiver
    // already holds.
    TransferHeader bonjour;
    bonjour.name = "bonjour.txt";
    bonjour.size = 8;
    bonjour.sha256 = sha256_hex(bytes_of("bonjour\n"));
    bonjour.session = "lot";
    bonjour.count = 2;
    bonjour.total = 8;
    TransferHeader vide = bonjour;
    vide.name = "vide.txt";
    vide.size = 0;
    vide.sha256 = sha256_hex({});
    SecureChannel sending = test::fixed_channel(ChannelRole::Sender);
    sending.key = k1.copy();
    SecureChannel answering = test::fixed_channel(ChannelRole::Receiver);
    answering.key = k2.copy();
    Bytes data = bytes({0x02});
    for (char c : std::string("bonjour\n")) data.push_back(static_cast<std::uint8_t>(c));
    const auto sent =
        test::wire_frames(sending, {encode_header_message(write_header_json(bonjour)),
                                    encode_header_message(write_header_json(vide)), data, encode_end_message({})});
    const auto answered =
        test::wire_frames(answering, {encode_answer({0, AnswerKind::send, ErrorCode::unspecified, 0}),
                                      encode_answer({1, AnswerKind::already_there, ErrorCode::unspecified, 0}),
                                      encode_receipt({0, true, ErrorCode::unspecified})});
    const std::pair<const char*, std::string> values[] = {
        {ex.message1, hex(first)},       {ex.handshake_hash, hex(sender.handshake_hash())},
        {ex.sender_key, hex(k1)},        {ex.receiver_key, hex(k2)},
        {ex.header0, hex(sent[0])},      {ex.header1, hex(sent[1])},
        {ex.answer0, hex(answered[0])},  {ex.answer1, hex(answered[1])},
        {ex.data0, hex(sent[2])},        {ex.end0, hex(sent[3])},
        {ex.receipt0, hex(answered[2])},
    };
    std::ifstream in(std::string(ONDIRA_SOURCE_DIR) + "/docs/protocol.md");
    ASSERT_TRUE(in) << "docs/protocol.md not found";
    std::stringstream text;
    text << in.rdbuf();
    std::string doc;
    for (char c : text.str())
        if (c != ' ' && c != '\n') doc += c;
    for (const auto& [printed, computed] : values) {
        EXPECT_EQ(printed, computed);
        EXPECT_NE(doc.find(computed), std::string::npos) << "docs/protocol.md lacks " << computed;
    }
}

}  // namespace
}  // namespace ondira
