/*
 * Exercises the encrypted channel from key agreement to bulk transfer over real socket pairs. A
 * frame is a four-byte little-endian length followed by ciphertext and its 16-byte tag. Each side
 * keeps a send counter and a receive counter, and a frame opens only with the key, direction and
 * position it was sealed for. Tests that need no handshake use channels with a fixed key, where
 * the Sender writes on the client end and the Receiver reads on the server end. Several wrap the
 * socket in a counting reader to see how much was taken.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <optional>
#include <thread>

#include "transfer/channel/secure_channel.h"
#include "transfer/channel_test_support.h"
#include "transfer/crypto/primitives.h"

namespace ondira {
namespace {

using test::bytes_of;
using test::concat;
using test::Feeder;
using test::fixed_channel;
using test::pattern;
using test::tcp_pair;
using test::TcpPair;
using test::wire_frames;
using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
constexpr std::size_t CHUNK = 65536;

// Counts what the channel takes from the stream, and the largest read it asks for.
class CountingReader final : public ByteReader {
public:
    // Keeps a reference only, so the inner reader must outlive this one.
    explicit CountingReader(ByteReader& inner) : inner_(inner) {}
    Result<std::size_t> read_some(void* buf, std::size_t len) override {
        // Records the size asked for, not the size received, and does so before the call so that a
        // failing read counts as well.
        largest_request = std::max(largest_request, len);
        Result<std::size_t> n = inner_.read_some(buf, len);
        // A failed read adds nothing to the total.
        if (n) consumed += *n;
        return n;
    }
    std::size_t consumed = 0;
    std::size_t largest_request = 0;

private:
    ByteReader& inner_;
};

// Builds the length field by hand, so a test can announce a length that the writer would never
// produce. For example 262145, which is 0x00040001, becomes 01 00 04 00.
Bytes le32(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 24)};
}

// Both results start out as failures, so a side that never ran cannot pass for a finished
// handshake.
struct Handshake {
    Result<SecureChannel> sender = fail("not run");
    Result<SecureChannel> receiver = fail("not run");
};

Handshake run_handshake(TcpPair& pair) {
    Handshake h;
    // The two sides need each other's public key, so one of them has to run on its own thread; one
    // after the other, the first would wait for ever. Each thread writes its own member, and the
    // join comes before the result is used.
    std::thread receiver([&] { h.receiver = establish_channel(pair.server, ChannelRole::Receiver); });
    h.sender = establish_channel(pair.client, ChannelRole::Sender);
    receiver.join();
    return h;
}

TEST(Channel, HandshakeAgreesOnKeyAndDirectionsThenCarriesFramesBothWays) {
    TcpPair pair = tcp_pair();
    Handshake h = run_handshake(pair);
    ASSERT_TRUE(h.sender.ok()) << h.sender.error();
    ASSERT_TRUE(h.receiver.ok()) << h.receiver.error();
    SecureChannel& s = *h.sender;
    SecureChannel& r = *h.receiver;
    EXPECT_EQ(s.key, r.key);
    EXPECT_NE(s.key, Key{});
    // The directions mirror each other: what one side sends with is what the other receives with.
    // The shared key therefore never seals two different frames under the same direction and
    // counter.
    EXPECT_EQ(s.send_direction, 0);
    EXPECT_EQ(s.recv_direction, 1);
    EXPECT_EQ(r.send_direction, 1);
    EXPECT_EQ(r.recv_direction, 0);

    // The sender's header and the receiver's offset both use counter 0.
    Bytes got;
    ASSERT_TRUE(write_frame(s, pair.client, bytes_of("{\"count\":1}")).ok());
    SocketReader server_reader(pair.server);
    BufferedReader buffered(server_reader);
    ASSERT_EQ(*read_frame(r, buffered, got), FrameRead::Frame);
    EXPECT_EQ(got, bytes_of("{\"count\":1}"));
    ASSERT_TRUE(write_frame(r, pair.server, pattern(8)).ok());
    SocketReader client_reader(pair.client);
    ASSERT_EQ(*read_frame(s, client_reader, got), FrameRead::Frame);
    EXPECT_EQ(got, pattern(8));
    // One frame went out and one came in, and each moved only its own counter.
    EXPECT_EQ(s.send_counter, 1u);
    EXPECT_EQ(s.recv_counter, 1u);

    // A second handshake never gives the same key.
    TcpPair other = tcp_pair();
    Handshake h2 = run_handshake(other);
    ASSERT_TRUE(h2.sender.ok());
    EXPECT_NE(h2.sender->key, s.key);
}

TEST(Channel, HandshakeFailsWhenThePeerClosesOrSendsALowOrderKey) {
    {
        TcpPair pair = tcp_pair();
        // A public key is 32 bytes, so the read ends in the middle of it.
        Feeder f(pair.client, Bytes(31, 0x09));  // one byte short, then close
        Result<SecureChannel> r = establish_channel(pair.server, ChannelRole::Receiver);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), SHORT_READ_ERROR);
    }
    {
        // u = 0 is a point of small order: X25519 gives the all-zero secret,
        // which the library refuses; the handshake must not go on with it.
        TcpPair pair = tcp_pair();
        Feeder f(pair.client, Bytes(32, 0));
        Result<SecureChannel> r = establish_channel(pair.server, ChannelRole::Receiver);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), HANDSHAKE_ERROR);
    }
    {
        TcpPair pair = tcp_pair();
        pair.server.close();
        Result<SecureChannel> r = establish_channel(pair.client, ChannelRole::Sender);
        ASSERT_FALSE(r.ok());  // the write may pass; the read cannot
    }
}

// One stream of raw bytes from the peer, and what read_frame makes of it.
struct FrameCase {
    const char* what;
    Bytes stream;
    std::optional<std::string> error;  // none: the frame (or end) is read
    FrameRead outcome = FrameRead::EndOfStream;
    std::size_t consumed;  // bytes taken from the stream
};

TEST(Channel, ReadFrameEdgeCases) {
    SecureChannel writer = fixed_channel(ChannelRole::Sender);
    // The plaintext is 262144 - 16 = 262128 bytes, so with its tag the body is exactly as long as
    // the limit allows.
    auto frames = wire_frames(writer, {pattern(MAX_FRAME_LEN - GCM_TAG_LEN)});
    const Bytes& max_frame = frames[0];
    ASSERT_EQ(Bytes(max_frame.begin(), max_frame.begin() + 4), le32(262144));

    // Puts 300 bytes after a bad length. They are there to be read, so a consumed count of 4 shows
    // that the reader stopped at the length field.
    auto with_tail = [](Bytes head) {
        Bytes tail = pattern(300);
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // A close inside the length field counts as a normal end of stream, even after one to three
    // bytes. Once the length is complete, a missing body byte is a short read.
    std::vector<FrameCase> cases = {
        {"largest legal length", max_frame, std::nullopt, FrameRead::Frame, max_frame.size()},
        {"length 262145", with_tail(le32(262145)), FRAME_SIZE_ERROR, {}, 4},
        {"length 0", with_tail(le32(0)), FRAME_SIZE_ERROR, {}, 4},
        {"length 2^32-1", with_tail(le32(0xFFFFFFFF)), FRAME_SIZE_ERROR, {}, 4},
        {"clean close at a boundary", {}, std::nullopt, FrameRead::EndOfStream, 0},
        {"close after 1 length byte", {0x10}, std::nullopt, FrameRead::EndOfStream, 1},
        {"close after 2 length bytes", {0x10, 0}, std::nullopt, FrameRead::EndOfStream, 2},
        {"close after 3 length bytes", {0x10, 0, 0}, std::nullopt, FrameRead::EndOfStream, 3},
        {"close inside the body",
         Bytes(max_frame.begin(), max_frame.end() - 1),
         SHORT_READ_ERROR,
         {},
         max_frame.size() - 1},
    };
    // A body of 1 to 15 bytes cannot hold the 16-byte tag. The length itself is accepted, so the
    // whole body is taken (4 + n bytes) before decryption refuses it.
    for (std::uint32_t n = 1; n <= 15; ++n) {
        Bytes stream = le32(n);
        Bytes body = pattern(n);
        stream.insert(stream.end(), body.begin(), body.end());
        cases.push_back({"length below the tag", stream, DECRYPT_ERROR, {}, 4 + n});
    }
    // From a fresh writer, so only the flipped bit is wrong.
    SecureChannel fresh = fixed_channel(ChannelRole::Sender);
    Bytes tampered = wire_frames(fresh, {pattern(100)})[0];
    // Index 54 lies past the four length bytes, so the length still reads 116 and the full frame
    // is consumed before the tag check fails.
    tampered[4 + 50] ^= 0x01;
    cases.push_back({"one ciphertext bit flipped", tampered, DECRYPT_ERROR, {}, tampered.size()});

    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        TcpPair pair = tcp_pair();
        // The stream of each row begins with a frame sealed at counter 0, so the reader must start
        // afresh each time.
        SecureChannel reader_channel = fixed_channel(ChannelRole::Receiver);
        Bytes plaintext;
        SocketReader socket_reader(pair.server);
        CountingReader counting(socket_reader);
        {
            Feeder feed(pair.client, c.stream);
            Result<FrameRead> r = read_frame(reader_channel, counting, plaintext);
            if (c.error) {
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error(), *c.error);
                // Nothing of a refused frame may reach the caller.
                EXPECT_TRUE(plaintext.empty());
            } else {
                ASSERT_TRUE(r.ok()) << r.error();
                EXPECT_EQ(*r, c.outcome);
            }
            EXPECT_EQ(counting.consumed, c.consumed);
            // A refused length never makes the reader reserve what was announced.
            EXPECT_LE(plaintext.capacity(), MAX_FRAME_LEN);
        }
        // Compares the content only for the one row that yields a frame; the end-of-stream rows
        // have none.
        if (!c.error && c.outcome == FrameRead::Frame) {
            EXPECT_EQ(plaintext, pattern(MAX_FRAME_LEN - GCM_TAG_LEN));
        }
    }
}

TEST(Channel, ReorderedReplayedOrEchoedFramesFailAuthentication) {
    SecureChannel sender = fixed_channel(ChannelRole::Sender);
    // The frames are sealed at counters 0 and 1, and the reader expects those numbers in that
    // order.
    auto frames = wire_frames(sender, {bytes_of("first"), bytes_of("second")});
    struct Case {
        const char* what;
        std::vector<int> order;
        bool echo;        // read back by the side that wrote them
        int good_prefix;  // frames read before the failure
    };
    // Take "replayed": the first read opens frame 0 and moves the reader to counter 1, so the same
    // bytes no longer authenticate. In "swapped" the very first read already meets a frame sealed
    // at counter 1.
    const Case cases[] = {
        {"in order", {0, 1}, false, 2},         {"swapped", {1, 0}, false, 0},
        {"replayed", {0, 0}, false, 1},         {"second replayed", {0, 1, 1}, false, 2},
        {"echoed to the writer", {0}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TcpPair pair = tcp_pair();
        std::vector<Bytes> stream;
        for (int i : c.order) stream.push_back(frames[static_cast<std::size_t>(i)]);
        // For the echo the reader has the role that wrote the frame. Key and counter then match,
        // and the direction is what differs.
        SecureChannel reader = fixed_channel(c.echo ? ChannelRole::Sender : ChannelRole::Receiver);
        Feeder feed(pair.client, concat(stream));
        SocketReader socket_reader(pair.server);
        Bytes plaintext;
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            Result<FrameRead> r = read_frame(reader, socket_reader, plaintext);
            if (static_cast<int>(i) < c.good_prefix) {
                ASSERT_TRUE(r.ok()) << r.error();
                // In these rows a frame that opens is at its original position, so the index tells
                // which text to expect.
                EXPECT_EQ(plaintext, bytes_of(i == 0 ? "first" : "second"));
            } else {
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error(), DECRYPT_ERROR);
                // The first failure settles the row; frames after it are not read.
                break;
            }
        }
    }
}

TEST(Channel, KeysFromOtherSaltOrInfoFailOnTheFirstFrame) {
    std::array<std::uint8_t, 32> shared = {};
    shared.fill(0x5a);
    auto label = [](std::string_view s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    struct Case {
        const char* what;
        std::string_view salt, info;
        bool same;
    };
    const Case cases[] = {
        {"same labels", CHANNEL_KEY_SALT, CHANNEL_KEY_INFO, true},
        {"other salt", "ondira-salt-v2", CHANNEL_KEY_INFO, false},
        {"other info", CHANNEL_KEY_SALT, "ondira channel kez", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SecureChannel sender = fixed_channel(ChannelRole::Sender);
        // The sender's key comes from the channel's own derivation, the receiver's from a direct
        // HKDF call with the row's labels. The first row thus also proves which salt and info
        // derive_channel_key uses.
        sender.key = derive_channel_key(shared);
        SecureChannel receiver = fixed_channel(ChannelRole::Receiver);
        ASSERT_TRUE(hkdf_sha256(label(c.salt), shared, label(c.info), receiver.key));
        TcpPair pair = tcp_pair();
        // The whole frame is 4 + 2 + 16 = 22 bytes, which the socket buffers hold, so no second
        // thread is needed.
        ASSERT_TRUE(write_frame(sender, pair.client, bytes_of("{}")).ok());
        SocketReader reader(pair.server);
        Bytes plaintext;
        Result<FrameRead> r = read_frame(receiver, reader, plaintext);
        EXPECT_EQ(r.ok(), c.same);
        if (!c.same) {
            EXPECT_EQ(r.error(), DECRYPT_ERROR);
        }
    }
}

TEST(Channel, BufferedReaderCarriesMixedFramesAndPassesLargeReadsThrough) {
    // Zero gives a body that is only a tag. With the tag added, 8175, 8176 and 8177 become bodies
    // of 8191, 8192 and 8193 bytes, and small frames next to large ones make the reader switch
    // between its buffer and direct reads.
    const std::size_t sizes[] = {0, 1, 15, 16, 8175, 8176, 8177, CHUNK, 3, MAX_FRAME_LEN - GCM_TAG_LEN, CHUNK, 0};
    TcpPair pair = tcp_pair();
    SecureChannel sender = fixed_channel(ChannelRole::Sender);
    SecureChannel receiver = fixed_channel(ChannelRole::Receiver);
    // Writes on its own thread, because the frames together may exceed what the socket holds and a
    // writer with no reader would block.
    std::thread writer([&] {
        std::uint8_t seed = 0;
        for (std::size_t n : sizes) ASSERT_TRUE(write_frame(sender, pair.client, pattern(n, seed++)).ok());
        pair.client.shutdown_write();
    });
    SocketReader socket_reader(pair.server);
    CountingReader counting(socket_reader);
    BufferedReader buffered(counting);
    Bytes plaintext;
    // Runs in step with the writer's own seed, so a lost, repeated or misplaced frame shows up as
    // a wrong pattern even where sizes are equal.
    std::uint8_t seed = 0;
    for (std::size_t n : sizes) {
        Result<FrameRead> r = read_frame(receiver, buffered, plaintext);
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_EQ(*r, FrameRead::Frame);
        EXPECT_EQ(plaintext, pattern(n, seed++));
    }
    EXPECT_EQ(*read_frame(receiver, buffered, plaintext), FrameRead::EndOfStream);
    writer.join();
    // Bulk frame bodies were read straight into the caller's buffer.
    EXPECT_GT(counting.largest_request, BufferedReader::CAPACITY);
}

TEST(Channel, WriteFrameAdvancesTheCounterEvenWhenItFails) {
    SecureChannel sender = fixed_channel(ChannelRole::Sender);
    {
        // Too long for the 32-bit length field: refused before a byte is
        // touched (the mapping is never faulted in).
        const std::size_t len = std::size_t{1} << 32;
        void* big = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(big, MAP_FAILED);
        TcpPair pair = tcp_pair();
        Status st =
            write_frame(sender, pair.client, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(big), len));
        ::munmap(big, len);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), ENCRYPT_ERROR);
        // Nothing was sent, yet the counter moved from 0 to 1: a number once handed to a write is
        // not used again.
        EXPECT_EQ(sender.send_counter, 1u);
    }
    {
        TcpPair pair = tcp_pair();
        pair.server.close();
        // Starts out as ok, so the loop below makes at least one write.
        Status st;
        // The first writes may still be accepted; the reset arrives soon.
        for (int i = 0; i < 100 && st.ok(); ++i) st = write_frame(sender, pair.client, pattern(CHUNK));
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().find("os error"), std::string::npos) << st.error();
        // The refused write above left the counter at 1, and at least one more write ran here, so
        // the count is 2 or higher even if the first of them failed.
        EXPECT_GE(sender.send_counter, 2u);
    }
}

TEST(Channel, ReadTimeoutGivesTheSystemText) {
    TcpPair pair = tcp_pair();
    // The peer stays connected and silent, so the time-out is what ends the read.
    ASSERT_TRUE(pair.server.set_read_timeout(std::chrono::milliseconds(50)).ok());
    SecureChannel receiver = fixed_channel(ChannelRole::Receiver);
    SocketReader reader(pair.server);
    Bytes plaintext;
    Result<FrameRead> r = read_frame(receiver, reader, plaintext);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
}

TEST(Channel, MovingAChannelWipesTheSource) {
    SecureChannel a = fixed_channel(ChannelRole::Receiver, 0x77);
    a.send_counter = 5;
    SecureChannel b(std::move(a));
    // Reads the moved-from channel on purpose: the move must leave zeros there, so that the key
    // does not linger in two places.
    EXPECT_EQ(a.key, Key{});
    EXPECT_EQ(b.key[0], 0x77);
    EXPECT_EQ(b.send_counter, 5u);
    SecureChannel c;
    // Move assignment is separate code from the move constructor and must wipe its source as well.
    c = std::move(b);
    EXPECT_EQ(b.key, Key{});
    // Looks at the last key byte, where the check above looked at the first.
    EXPECT_EQ(c.key[31], 0x77);
    // The receiver's direction has come through both moves; a default-constructed target must take
    // it over along with the key.
    EXPECT_EQ(c.recv_direction, 0);
}

TEST(Channel, BulkFramesFromAWriterThreadToAReaderThread) {
    TcpPair pair = tcp_pair();
    Handshake h = run_handshake(pair);
    ASSERT_TRUE(h.sender.ok() && h.receiver.ok());
    constexpr int FRAMES = 64;
    // The writer thread uses only the sender channel and this thread only the receiver, so neither
    // channel's counters are shared. The 64 frames of 65536 bytes make 4 MiB, enough to keep both
    // sides working at once.
    std::thread writer([&] {
        for (int i = 0; i < FRAMES; ++i) {
            // The frame number is the pattern's seed, so the reading loop can tell each frame from
            // its neighbours.
            ASSERT_TRUE(write_frame(*h.sender, pair.client, pattern(CHUNK, static_cast<std::uint8_t>(i))).ok());
        }
        pair.client.shutdown_write();
    });
    SocketReader reader(pair.server);
    BufferedReader buffered(reader);
    Bytes p;
    for (int i = 0; i < FRAMES; ++i) {
        ASSERT_TRUE(read_frame(*h.receiver, buffered, p).ok());
        ASSERT_EQ(p, pattern(CHUNK, static_cast<std::uint8_t>(i)));
    }
    // The shutdown after the last frame falls on a frame boundary, so it reads as an end and not
    // as an error.
    EXPECT_EQ(*read_frame(*h.receiver, buffered, p), FrameRead::EndOfStream);
    writer.join();
}

}  // namespace
}  // namespace ondira
