// Version 3's messages: what each reader accepts and refuses, and the worked
// example of docs/protocol.md, recomputed and looked up in the document.
#include <gtest/gtest.h>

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

// Takes ints so that a call can write {0x02, 9} without casts; a value outside 0 to 255 would be
// cut to its low byte.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The data message of the examples' bonjour.txt.
Bytes bonjour_data() {
    // 0x02 is the type byte of a data message; with the eight bytes of the text the plaintext is 9
    // bytes long.
    Bytes data = bytes({0x02});
    for (char c : std::string("bonjour\n")) data.push_back(static_cast<std::uint8_t>(c));
    return data;
}

TEST(StreamMessages, EachReaderTakesItsOwnMessagesAtTheirSizesOnly) {
    // Eight different bytes in the offset make a swapped or dropped byte visible when the answer
    // is read back below.
    const Bytes answer = encode_answer({7, AnswerKind::send, ErrorCode::unspecified, 0x0102030405060708});
    const Bytes receipt = encode_receipt({7, false, ErrorCode::no_space});
    struct Case {
        const char* what;
        Bytes plaintext;
        // Chooses the reader, so the same bytes can be tried in both directions: `answer` is
        // accepted from the receiver and refused from the sender.
        bool from_sender;
        bool accepted;
    };
    // The filled rows rely on one value serving as type byte and content. Bytes(2 +
    // STREAM_HEADER_LIMIT, 0x01) is the type 0x01 followed by STREAM_HEADER_LIMIT + 1 bytes of
    // text, one too many. The short room is likewise one byte under its fixed length.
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
             // Byte 0 is the type and bytes 1 to 4 the index, so byte 5 is the kind. The length
             // stays right, which leaves the value 5 as the only ground for refusal.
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
             // In a receipt byte 5 says whether the file was stored, and 2 is neither of its two
             // values.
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
        // Tests the result itself, not c.accepted, so a row that is refused against expectation
        // also has its error code checked.
        if (!read) {
            EXPECT_EQ(read.error_code(), ErrorCode::invalid_input);
        }
    }
    // The table proves acceptance only; from here on the decoded fields are compared. The ASSERT
    // before each group keeps a failed result from being dereferenced.
    auto a = read_receiver_message(answer);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->answer.index, 7u);
    EXPECT_EQ(a->answer.offset, 0x0102030405060708u);
    auto r = read_receiver_message(receipt);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->receipt.stored);
    EXPECT_EQ(r->receipt.reason, ErrorCode::no_space);
    // Sixteen different bytes over the two figures, so exchanging needed and available, or
    // reversing either, cannot go unnoticed.
    auto room = read_receiver_message(encode_room({7, 0x0102030405060708, 0x1112131415161718}));
    ASSERT_TRUE(room.ok());
    EXPECT_EQ(room->room.index, 7u);
    EXPECT_EQ(room->room.needed, 0x0102030405060708u);
    EXPECT_EQ(room->room.available, 0x1112131415161718u);
    // A handshake payload says the revision its writer reads: nothing or
    // a zero byte is the first one.
    EXPECT_EQ(stream_revision_of({}), 1);
    EXPECT_EQ(stream_revision_of(bytes({0})), 1);
    // The first byte alone decides: the trailing 9 is ignored, not refused.
    EXPECT_EQ(stream_revision_of(bytes({2, 9})), 2);
    // A reason byte this side does not know reads as unspecified.
    EXPECT_EQ(reason_from_byte(200), ErrorCode::unspecified);
}

// The two ends of the version 3 examples, with version 2's static and
// ephemeral keys, after the handshake; each side writes `payload` in its
// message (2 or 3) and the other reads it.
struct ExampleHandshake {
    // The magic is given to both ends and enters the handshake hash. With the same keys, version
    // 2's example therefore ends on another hash.
    NoiseXX sender{NoiseXX::Role::Initiator, key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"),
                   VERSION3_MAGIC};
    NoiseXX receiver{NoiseXX::Role::Responder,
                     key_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"), VERSION3_MAGIC};
    Bytes m1, m2, m3;
    // What each side read in the other's payload.
    Bytes from_receiver, from_sender;
    // Filled by the sender's split: k1 protects what the sender writes and k2 what the receiver
    // writes.
    SymmetricKey k1, k2;

    // An empty payload plays revision 1. Message 1 is written without the payload in either
    // revision, so m1 does not depend on it.
    explicit ExampleHandshake(const Bytes& payload = {}) {
        // Both ephemeral keys have to be set before the first message is written; with random ones
        // no printed value could be reproduced.
        sender.fix_ephemeral(key_of("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"));
        receiver.fix_ephemeral(key_of("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"));
        m1 = take(sender.write_message());
        (void)take(receiver.read_message(m1));
        // Messages 2 and 3 carry the payload, and what comes out of each read is kept so that a
        // test can ask which revision the other end announced.
        m2 = take(receiver.write_message(payload));
        from_receiver = take(sender.read_message(m2));
        m3 = take(sender.write_message(payload));
        from_sender = take(receiver.read_message(m3));
        // Possible only once all three messages have passed. EXPECT is used because ASSERT returns
        // from the function, which a constructor does not allow.
        EXPECT_TRUE(sender.split(k1, k2));
    }

    // Records a failure and hands back empty bytes, so the constructor runs to its end and the
    // later checks fail too. The error text is evaluated only when the check fails.
    static Bytes take(Result<Bytes> r) {
        EXPECT_TRUE(r.ok()) << r.error();
        return r ? std::move(*r) : Bytes{};
    }
};

// Each printed value equals the computed one, and the document shows it.
void expect_printed(std::span<const std::pair<const char*, std::string>> values) {
    // The printed values are longer than a line of text, so the search needs a document whose
    // values are in one piece.
    const std::string doc = test::protocol_document_unwrapped();
    for (const auto& [printed, computed] : values) {
        // One operand is a std::string, so this compares characters and not pointers.
        EXPECT_EQ(printed, computed);
        // Searches for the computed value, not the printed one: a change in the code then fails
        // here until the document follows.
        EXPECT_NE(doc.find(computed), std::string::npos) << "docs/protocol.md lacks " << computed;
    }
}

// The values docs/protocol.md prints in its section on version 3.
struct Version3Example {
    // 42 bytes: the 8 of the magic, the length 2000 (32, low byte first) and the 32-byte ephemeral
    // key.
    const char* message1 =
        "4f4e444952412f332000358072d6365880d1aeea329adf9121383851ed21a28e"
        "3b75e965d0d2cd166254";
    const char* handshake_hash = "0071561e400c3f7b813ca3071ae60b3433912e3ebda5707e5ca70ee7f87da1ed";
    // Both keys equal those of version 2's example. Noise derives them from the Diffie-Hellman
    // results, and neither the magic nor a payload enters there, unlike the handshake hash.
    const char* sender_key = "233b498218f3f243e9b12327db28ab0d29a7f66a268980b4ab06f5a942eefd1b";
    const char* receiver_key = "ad31d40052fb802f78fdef91374b8ddb3977f0d17e1c6a24f9ae8d89155cf9ca";
    // A frame starts with its length in four bytes, low byte first: a0 is 160, that is 144 of
    // plaintext and a 16-byte tag.
    const char* header0 =
        "a00000000eae172b3dd641ff737cf4a1cf35fd818ca9f8ca95395ab4c3db1049"
        "902e141afdc83af872251557a1ece8af6283b6292a280114555427ec1013bc51"
        "b0c41452b5ec7e7ac128f5a05fff9f8e4ab593f3a78273a5d42bc6ae559cae6b"
        "c7f48b8ba45b9ebe709f80bc48c0e3a6a3eb5931c6e51dc338c69b2e9cc2616b"
        "caef414c831645b6c3d1285ca71549805b91e85aef123c9b41381295c8f8c0f3"
        "7962a56b";
    // 9d is 157, three less than header0, because vide.txt is three letters shorter than
    // bonjour.txt and the other fields keep their width.
    const char* header1 =
        "9d00000033bf074024f01d19b23cebe11cfe7b35db6329697d21887153f5ee30"
        "127f750f56d1e44c03c7e82c89d178e19199efc90b611010a6f578a1f2f944c8"
        "7d223042b1bf4c954d9428909206105accf38a4c93dc8b914fbaf6296b3c3b80"
        "e75b452f092e597c47efcad64b2468fe3aeb887ca0e2a8f3cbcb75a5d850b662"
        "dd11479c758dadf049ff15c6761bf436e96259bf1557eb6097c3ee7f5fd04723"
        "2d";
    // 1f is 31: type, 4 of index, kind, reason and 8 of offset make 15, and the tag adds 16.
    const char* answer0 =
        "1f000000c9359bd0b96f64bd8d41d726c56e5dbefa4d69cbb8083d282787ce99"
        "2c8e07";
    const char* answer1 =
        "1f0000007d51f298ffab7271a155431a16fd5000527330d8deb127fe30698cac"
        "d15090";
    const char* data0 = "1900000019fcdc7eb9d401f81a94a24a0440c35ca33f60e1da8697013c";
    // 11 is 17: the lone type byte and the tag, since this end carries no digest.
    const char* end0 = "11000000397341d1d30dfc3667d8a9302d2bed3348";
    const char* receipt0 = "1700000001e67716bb12aea399f9ccde814e33ff6a392f28e4d4c4";
};

TEST(StreamMessages, WorkedExampleOfTheProtocolDocument) {
    const Version3Example ex;
    // Revision 1: empty payloads.
    ExampleHandshake ends;
    Bytes first(VERSION3_MAGIC.begin(), VERSION3_MAGIC.end());
    first.push_back(static_cast<std::uint8_t>(ends.m1.size()));
    // The high length byte may be a plain zero because message 1 is 32 bytes long.
    first.push_back(0);
    first.insert(first.end(), ends.m1.begin(), ends.m1.end());
    EXPECT_EQ(stream_revision_of(ends.from_receiver), 1);

    // A batch of two: bonjour.txt, then vide.txt, which the receiver
    // already holds.
    TransferHeader bonjour;
    bonjour.name = "bonjour.txt";
    bonjour.size = 8;
    bonjour.sha256 = sha256_hex(bytes_of("bonjour\n"));
    bonjour.session = "lot";
    bonjour.count = 2;
    bonjour.total = 8;
    // The copy keeps session, count and total, which belong to the batch; name, size and digest
    // must all be replaced.
    TransferHeader vide = bonjour;
    vide.name = "vide.txt";
    vide.size = 0;
    vide.sha256 = sha256_hex({});
    SecureChannel sending = test::fixed_channel(ChannelRole::Sender);
    sending.key = ends.k1.copy();
    SecureChannel answering = test::fixed_channel(ChannelRole::Receiver);
    answering.key = ends.k2.copy();
    // The order is part of the example: a frame's encryption depends on its place in the channel,
    // so moving one message changes the bytes of those it trades places with.
    const auto sent = test::wire_frames(
        sending, {encode_header_message(write_header_json(bonjour)), encode_header_message(write_header_json(vide)),
                  bonjour_data(), encode_end_message({})});
    // Answers name files by their index in the batch. File 1 is already there, so only file 0 gets
    // data and a receipt.
    const auto answered =
        test::wire_frames(answering, {encode_answer({0, AnswerKind::send, ErrorCode::unspecified, 0}),
                                      encode_answer({1, AnswerKind::already_there, ErrorCode::unspecified, 0}),
                                      encode_receipt({0, true, ErrorCode::unspecified})});
    const std::pair<const char*, std::string> values[] = {
        {ex.message1, hex(first)},       {ex.handshake_hash, hex(ends.sender.handshake_hash())},
        {ex.sender_key, hex(ends.k1)},   {ex.receiver_key, hex(ends.k2)},
        {ex.header0, hex(sent[0])},      {ex.header1, hex(sent[1])},
        {ex.answer0, hex(answered[0])},  {ex.answer1, hex(answered[1])},
        {ex.data0, hex(sent[2])},        {ex.end0, hex(sent[3])},
        {ex.receipt0, hex(answered[2])},
    };
    expect_printed(values);
}

// The second revision's example in docs/protocol.md: the handshake with its
// one-byte payloads, a digest after the data, and a full disk's figures.
struct Revision2Example {
    // 61 is 97, one more than version 2's 96, for the payload byte. The ephemeral key and the
    // encrypted static key are the same as there; the tags after them differ with the hash.
    const char* message2 =
        "610079a631eede1bf9c98f12032cdeadd0e7a079398fc786b88cc846ec89af85"
        "a51adaef603efb33291d69ae79aa6f8cde34af6677e9069e39160986d43d4648"
        "926b02d05bd520dee5eda11efb9c90d61d12f2abb9bec99a02dafa36ec7a6712"
        "c4bba4";
    const char* message3 =
        "4100d84edb1887b2f0c1d79ac10045329fe07f920018d14d5f5c3b6f451bd317"
        "6925e19d6d4e12b553b88e9e8944da30c6fd156a5f9fb7622dee51faf53a29e2"
        "8c3332";
    // Differs from revision 1's hash because the payloads are hashed as well.
    const char* handshake_hash = "1223d8d4c75a3e37824713f7e49bcf6e163e3ae37eeb07fe5576b03ea1a8e2e5";
    const char* header0 =
        "660000000eae172b3dd641ff737cf4a1cf35fd818ca9f8ca95395ab4c3db1049"
        "902e141afdc83af872251557a1ece8af6283b6292a280114555427ec1013bc4a"
        "ff83040baeef6974cc35e3e001bec78009ec9ef6f48521acdc6ea13c791dd0a6"
        "fd63265a8b75ba4370d2";
    const char* header1 =
        "6a00000033bf074024f01d19b23cebe11cfe7b35db6329697b20836012affc34"
        "57717b5e40c7e45605c6a434919f7bfac797e19810684317a5e160b9b5e80ada"
        "6d7f7e15aabd1fc64cc729949b4b544cc5b3881888df88c71db3f42d6176092e"
        "7ddd9946d9b71b2cd37d8d2ed30a";
    const char* answer0 =
        "1f000000c9359bd0b96f64bd8d41d726c56e5dbefa4d69cbb8083d282787ce99"
        "2c8e07";
    // 25 is 37: type, 4 of index and two figures of 8 make 21, plus the tag.
    const char* room1 =
        "250000007f51f298ffea393da155431a161d3736fb0e210564ffbfacd4366e94"
        "db664357fc62ba2030";
    // As long as revision 1's answer1, but the room went before it, so it is the third frame of
    // its direction.
    const char* answer1 =
        "1f00000002e77716bb11ac05f6776599d8d17c242d79939f2766dac036c988f3"
        "bd4c6c";
    // Identical to revision 1's: same key, same place in the channel, same plaintext.
    const char* data0 = "1900000019fcdc7eb9d401f81a94a24a0440c35ca33f60e1da8697013c";
    // 31 is 49: the type byte, 32 of digest and the tag.
    const char* end0 =
        "31000000398e1993e9a8bba4e0d8d09e209b20c36e0027e776566436555c5b22"
        "b553a073ed9dbdbedd285dfdabf1585d4f5616ab28";
    const char* receipt0 = "170000002aee4e172e2cdb9e158f7f05978ae94ad527ec13d2dd3b";
};

TEST(StreamMessages, WorkedExampleOfTheSecondRevision) {
    const Revision2Example ex;
    // The braces matter: they make one byte holding the revision. Parentheses would make that many
    // zero bytes, which read as revision 1.
    ExampleHandshake ends(Bytes{STREAM_REVISION});
    EXPECT_EQ(stream_revision_of(ends.from_receiver), 2);
    EXPECT_EQ(stream_revision_of(ends.from_sender), 2);
    // The wire form of messages 2 and 3, which have no magic in front: 97 bytes give 61 00.
    auto framed = [](const Bytes& message) {
        Bytes out{static_cast<std::uint8_t>(message.size()), static_cast<std::uint8_t>(message.size() >> 8)};
        out.insert(out.end(), message.begin(), message.end());
        return out;
    };

    // bonjour.txt with its digest after its data; photo.jpg (5 000 000
    // bytes), which the receiver's 3 500 000 free bytes cannot hold.
    TransferHeader bonjour;
    // No sha256 is set here, because the digest follows in the end message.
    bonjour.name = "bonjour.txt";
    bonjour.size = 8;
    bonjour.session = "lot";
    bonjour.count = 2;
    // The sum of both files: 8 + 5000000.
    bonjour.total = 5000008;
    TransferHeader photo = bonjour;
    photo.name = "photo.jpg";
    photo.size = 5000000;
    SecureChannel sending = test::fixed_channel(ChannelRole::Sender);
    sending.key = ends.k1.copy();
    SecureChannel answering = test::fixed_channel(ChannelRole::Receiver);
    answering.key = ends.k2.copy();
    Bytes digest;
    const std::string digest_hex = sha256_hex(bytes_of("bonjour\n"));
    // The end message takes raw bytes, so the 64 hex digits are read two at a time into 32.
    for (std::size_t i = 0; i < digest_hex.size(); i += 2)
        digest.push_back(static_cast<std::uint8_t>(std::stoi(digest_hex.substr(i, 2), nullptr, 16)));
    const auto sent = test::wire_frames(
        sending, {encode_header_message(write_header_json(bonjour)), encode_header_message(write_header_json(photo)),
                  bonjour_data(), encode_end_message(digest)});
    // The room comes before the failed answer for the same index, which moves the receipt to the
    // fourth place, answered[3].
    const auto answered = test::wire_frames(
        answering, {encode_answer({0, AnswerKind::send, ErrorCode::unspecified, 0}), encode_room({1, 5000000, 3500000}),
                    encode_answer({1, AnswerKind::failed, ErrorCode::no_space, 0}),
                    encode_receipt({0, true, ErrorCode::unspecified})});
    const std::pair<const char*, std::string> values[] = {
        {ex.message2, hex(framed(ends.m2))},
        {ex.message3, hex(framed(ends.m3))},
        {ex.handshake_hash, hex(ends.sender.handshake_hash())},
        {ex.header0, hex(sent[0])},
        {ex.header1, hex(sent[1])},
        {ex.answer0, hex(answered[0])},
        {ex.room1, hex(answered[1])},
        {ex.answer1, hex(answered[2])},
        {ex.data0, hex(sent[2])},
        {ex.end0, hex(sent[3])},
        {ex.receipt0, hex(answered[3])},
    };
    expect_printed(values);
}

}  // namespace
}  // namespace ondira
