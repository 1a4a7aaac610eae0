/*
 * Pins down the JSON header, the eight-byte resume offset and the stop notice that travel between
 * sender and receiver. The header tests work on text alone: what is written, what is read back,
 * and which defaults stand in for unusable values. The offset and notice tests send encrypted
 * frames over a socket pair, from a receiver channel on the server end to a sender channel on the
 * client end. Both channels count frames, so reads must follow the order of the writes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "transfer/channel/header.h"
#include "transfer/channel_test_support.h"

namespace ondira {
namespace {

using test::bytes_of;
using test::fixed_channel;
using test::tcp_pair;
using test::TcpPair;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Compares field by field, so a failure names the field that differs.
void expect_same(const TransferHeader& got, const TransferHeader& want) {
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.sha256, want.sha256);
    EXPECT_EQ(got.session, want.session);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.total, want.total);
}

TEST(Session, HeaderIsWrittenCompactWithKeysInByteOrder) {
    TransferHeader h;
    h.name = "dossier/été.txt";
    h.size = 1234;
    h.sha256 = std::string(64, 'a');
    h.session = "batch-1";
    h.count = 3;
    EXPECT_EQ(write_header_json(h), "{\"count\":3,\"name\":\"dossier/été.txt\",\"session\":\"batch-1\",\"sha256\":\"" +
                                        std::string(64, 'a') + "\",\"size\":1234}");
    // An absent session is still written, as null, while an absent total leaves its key out
    // altogether.
    h.session.reset();
    // The largest 64-bit value must appear with all its digits; a detour through a double would
    // round it.
    h.size = U64_MAX;
    EXPECT_EQ(write_header_json(h), "{\"count\":3,\"name\":\"dossier/été.txt\",\"session\":null,\"sha256\":\"" +
                                        std::string(64, 'a') + "\",\"size\":18446744073709551615}");
    // The batch's total, a later key, comes last and only when known.
    h.total = 5000;
    EXPECT_EQ(write_header_json(h), "{\"count\":3,\"name\":\"dossier/été.txt\",\"session\":null,\"sha256\":\"" +
                                        std::string(64, 'a') + "\",\"size\":18446744073709551615,\"total\":5000}");
    EXPECT_EQ(read_header_json(write_header_json(h))->total, 5000u);
    // A total of the wrong kind reads as unknown rather than failing the header.
    EXPECT_EQ(read_header_json(R"({"total":-1})")->total, std::nullopt);
    EXPECT_EQ(read_header_json(R"({"total":"12"})")->total, std::nullopt);
}

TEST(Session, HeaderRoundTrips) {
    TransferHeader h;
    // Backslash, quotes and newline need JSON escapes, so this name comes back intact only if
    // writer and reader agree on them.
    h.name = "a\\b/\"quoted\"\n.bin";
    h.size = U64_MAX;
    h.sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // An empty session is not an absent one: it must come back as an empty string, not as nullopt.
    h.session = "";
    h.count = 0;
    Result<TransferHeader> back = read_header_json(write_header_json(h));
    ASSERT_TRUE(back.ok()) << back.error();
    expect_same(*back, h);
}

TEST(Session, NameThatIsNotUtf8IsWrittenWithoutThrowing) {
    TransferHeader h;
    // The byte E9 starts a multi-byte sequence in UTF-8, but a plain dot follows it, so the name
    // is invalid. The writer puts U+FFFD in its place, which is EF BF BD in the text read back.
    h.name = std::string("caf\xe9.txt");
    Result<TransferHeader> back = read_header_json(write_header_json(h));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->name, "caf\xef\xbf\xbd.txt");
}

TEST(Session, LenientHeaderReader) {
    // The member defaults are the values the reader falls back on, so a row with only its JSON
    // says that nothing in that text was usable.
    struct Case {
        const char* json;
        std::string name = "received.bin";
        std::uint64_t size = 0;
        std::string sha256 = "";
        std::optional<std::string> session = std::nullopt;
        std::uint64_t count = 1;
    };
    // Sizes must be unsigned JSON integers that fit 64 bits: 10.0, 1e3, -0 and 2^64 all fall back
    // to 0, while 2^64-1 is kept. Valid JSON that is not an object gives a header of defaults, not
    // an error.
    const Case cases[] = {
        {"{}"},
        {"[1,2]"},
        {"\"text\""},
        {"null"},
        {"42"},
        {R"({"size":10.0})"},
        {R"({"size":-1})"},
        {R"({"size":-0})"},
        {R"({"size":18446744073709551616})"},
        {R"({"size":"12"})"},
        {R"({"size":1e3})"},
        {R"({"size":18446744073709551615})", "received.bin", U64_MAX},
        {R"({"count":2.5,"name":7,"sha256":false,"session":7})"},
        {R"({"count":0})", "received.bin", 0, "", std::nullopt, 0},
        {R"({"session":null,"name":"x"})", "x"},
        {R"({"zzz":1,"size":5,"count":4,"session":"s","name":"n","sha256":"ab","extra":{"a":[]}})", "n", 5, "ab", "s",
         4},
        {R"({"name":"a","name":"b"})", "b"},  // the reader keeps the last duplicate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Result<TransferHeader> h = read_header_json(c.json);
        ASSERT_TRUE(h.ok()) << h.error();
        // No row carries a total, so it must stay unset.
        expect_same(*h, TransferHeader{c.name, c.size, c.sha256, c.session, c.count, std::nullopt});
    }
}

TEST(Session, HeaderThatIsNotJsonFailsWithTheReadersText) {
    // Each text breaks the JSON grammar in its own way: nothing at all, an unclosed object, a
    // missing value, trailing text, and a string holding a byte that is not UTF-8. These are
    // errors, unlike a well-formed value of the wrong type.
    for (std::string_view text : {std::string_view(""), std::string_view("{"), std::string_view("{\"a\":}"),
                                  std::string_view("{} x"), std::string_view("\"\xff\"")}) {
        SCOPED_TRACE(text);
        Result<TransferHeader> h = read_header_json(text);
        ASSERT_FALSE(h.ok());
        EXPECT_NE(h.error().find("parse error"), std::string::npos) << h.error();
    }
}

TEST(Session, DeeplyNestedHeaderFromAPeerIsHandledWithoutExhaustingTheStack) {
    // The largest frame a peer may send, as nesting: parsed and destroyed
    // without recursion, and not an object, so all defaults.
    const std::size_t depth = (MAX_FRAME_LEN - GCM_TAG_LEN) / 2;
    // With a frame limit of 262144 and a 16-byte tag, depth is 131064, and the brackets together
    // fill the 262128 bytes of plaintext a frame can hold.
    std::string nested = std::string(depth, '[') + std::string(depth, ']');
    Result<TransferHeader> h = read_header_json(nested);
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_EQ(h->name, "received.bin");
    // The unclosed form makes the parser give up while it is deep inside the nesting, so the
    // clean-up after a failure is exercised too.
    nested = "{\"x\":" + std::string(depth - 4, '[');  // never closed
    EXPECT_FALSE(read_header_json(nested).ok());
}

// A row sets either offset or error: with an offset the read must succeed and error is ignored,
// without one the read must fail with that text.
struct OffsetCase {
    const char* what;
    std::optional<Bytes> plaintext;  // none: the receiver closes without a frame
    std::optional<std::uint64_t> offset;
    std::string error;
};

TEST(Session, ReadOffset) {
    // The lowest byte comes first: 01 02 00 00 00 00 00 80 reads as 0x8000000000000201. A frame of
    // any length other than eight is invalid, an empty one included, whereas a close with no frame
    // has its own error.
    const OffsetCase cases[] = {
        {"zero", Bytes(8, 0), 0, ""},
        {"little-endian", Bytes{0x01, 0x02, 0, 0, 0, 0, 0, 0x80}, 0x8000000000000201ull, ""},
        {"all ones", Bytes(8, 0xFF), U64_MAX, ""},
        {"refused: closed without a frame", std::nullopt, std::nullopt, OFFSET_MISSING_ERROR},
        {"seven bytes", Bytes(7, 0), std::nullopt, OFFSET_INVALID_ERROR},
        {"nine bytes", Bytes(9, 0), std::nullopt, OFFSET_INVALID_ERROR},
        {"empty frame", Bytes{}, std::nullopt, OFFSET_INVALID_ERROR},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.what);
        TcpPair pair = tcp_pair();
        // New channels for each row keep both frame counters at their start, so one row cannot
        // upset the next.
        SecureChannel receiver = fixed_channel(ChannelRole::Receiver);
        SecureChannel sender = fixed_channel(ChannelRole::Sender);
        if (c.plaintext) {
            ASSERT_TRUE(write_frame(receiver, pair.server, *c.plaintext).ok());
        }
        // Ends the stream after the frame, if there was one. Without this the row that sends
        // nothing would leave read_offset waiting.
        pair.server.shutdown_write();
        SocketReader reader(pair.client);
        Result<std::uint64_t> got = read_offset(sender, reader);
        if (c.offset) {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, *c.offset);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(Session, WriteOffsetIsReadBackAndFrameErrorsPassThrough) {
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{65536}, U64_MAX}) {
        TcpPair pair = tcp_pair();
        SecureChannel receiver = fixed_channel(ChannelRole::Receiver);
        SecureChannel sender = fixed_channel(ChannelRole::Sender);
        ASSERT_TRUE(write_offset(receiver, pair.server, offset).ok());
        SocketReader reader(pair.client);
        Result<std::uint64_t> got = read_offset(sender, reader);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, offset);
    }
    // An offset frame sealed in the wrong direction (the sender's own) is refused.
    TcpPair pair = tcp_pair();
    // Both channels take the Sender role, so the frame is sealed for the sender's direction while
    // the reading side expects the receiver's. The key is the same; the direction alone makes
    // decryption fail.
    SecureChannel sender = fixed_channel(ChannelRole::Sender);
    SecureChannel wrong = fixed_channel(ChannelRole::Sender);
    ASSERT_TRUE(write_offset(wrong, pair.server, 0).ok());
    SocketReader reader(pair.client);
    Result<std::uint64_t> got = read_offset(sender, reader);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), DECRYPT_ERROR);
}

// The notice a receiver writes when it stops a file: its text, read back,
// and what a reader makes of texts that are not one.
TEST(Session, StopNoticesAreReadBackAndAnythingElseIsNotOne) {
    // The fields are reason, needed, available, but the JSON keys come out in byte order, so
    // available is first.
    const StopNotice full{ErrorCode::no_space, 5000000, 3500000};
    EXPECT_EQ(write_stop_json(full), R"({"available":3500000,"needed":5000000,"reason":"no_space"})");
    // Amounts that are not known are left out, not written as null.
    EXPECT_EQ(write_stop_json(StopNotice{ErrorCode::folder_not_writable}), R"({"reason":"folder_not_writable"})");
    struct Case {
        const char* text;
        std::optional<ErrorCode> reason;  // none: not a notice
        std::optional<std::uint64_t> needed;
    };
    // A reason that is a string makes a notice even when its word is unknown, which reads as
    // unspecified. A reason of another type, a non-object or broken JSON gives none. A bad amount
    // is dropped without losing the reason.
    const Case cases[] = {
        {R"({"available":3500000,"needed":5000000,"reason":"no_space"})", ErrorCode::no_space, 5000000},
        {R"({"reason":"digest_mismatch","later":[1,2]})", ErrorCode::digest_mismatch, std::nullopt},
        {R"({"reason":"what a later peer says"})", ErrorCode::unspecified, std::nullopt},
        {R"({"reason":"no_space","needed":-1})", ErrorCode::no_space, std::nullopt},
        {R"({"reason":"no_space","needed":1.5})", ErrorCode::no_space, std::nullopt},
        {R"({"reason":7})", std::nullopt, std::nullopt},
        {R"(["reason","no_space"])", std::nullopt, std::nullopt},
        {"{\"reason\":\"no_space\"", std::nullopt, std::nullopt},
        {"\x01\x02\x03", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto notice = read_stop_json(c.text);
        ASSERT_EQ(notice.has_value(), c.reason.has_value());
        if (!notice) continue;
        EXPECT_EQ(notice->reason, *c.reason);
        EXPECT_EQ(notice->needed, c.needed);
    }
    // The text is well formed and has a known reason, but the padding alone is as long as the
    // limit, so length is what rules it out.
    EXPECT_FALSE(read_stop_json(R"({"reason":"no_space","pad":")" + std::string(STOP_NOTICE_LIMIT, 'x') + "\"}"));

    // In place of the offset: the sender reads the reason; an offset reader
    // fails with it.
    TcpPair pair = tcp_pair();
    SecureChannel receiver = fixed_channel(ChannelRole::Receiver);
    SecureChannel sender = fixed_channel(ChannelRole::Sender);
    // Two notices are sent because each of the two reads below takes one frame.
    ASSERT_TRUE(write_stop(receiver, pair.server, full).ok());
    ASSERT_TRUE(write_stop(receiver, pair.server, full).ok());
    SocketReader reader(pair.client);
    auto answer = read_receiver_answer(sender, reader);
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_TRUE(std::holds_alternative<StopNotice>(*answer));
    EXPECT_EQ(std::get<StopNotice>(*answer).available, std::optional<std::uint64_t>(3500000));
    // read_offset turns the second notice into an error that carries the notice's own reason.
    EXPECT_EQ(read_offset(sender, reader).error_code(), ErrorCode::no_space);
}

}  // namespace
}  // namespace ondira
