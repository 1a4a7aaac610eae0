// Streams, spoken by hand toward a real receiver over loopback: headers ahead
// of the data, an answer per header, a receipt per file, "already there", a
// failure in the middle of a batch, a cut then a resume, and the bounds. Then
// the engine's own sending side, a batch sent twice.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/device_key.h"
#include "support/small_disk.h"
#include "transfer/channel/stream_messages.h"
#include "transfer/crypto/sha256.h"
#include "transfer/engine_support.h"
#include "transfer/receive/partials.h"
#include "transfer/receive/receiver.h"
#include "transfer/receive/stream_commits.h"
#include "transfer/send/stream_sender.h"

namespace ondira {
namespace {

using namespace test;
namespace fs = std::filesystem;

std::shared_ptr<const DeviceKeyPair> key_of(std::uint8_t seed) {
    const std::array<std::uint8_t, 32> secret{seed, 9};
    return device_key_from_private(secret);
}

// The sending side of a stream by hand.
class RawStream {
public:
    // `seed` picks the sender's key; `revision` is the stream revision it
    // says it reads. With `small_window`, the socket's receive buffer is
    // as small as the system allows, set before the connection so the
    // window the receiver sees is small: what this side leaves unread
    // soon fills the receiver's socket.
    explicit RawStream(std::uint16_t port, std::uint8_t seed = 1, int revision = STREAM_REVISION,
                       bool small_window = false)
        : key_(key_of(seed)) {
        if (small_window) {
            socket_ = Socket(::socket(AF_INET, SOCK_STREAM, 0));
            const int smallest = 1;
            ::setsockopt(socket_.native(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(::connect(socket_.native(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        } else {
            auto s = connect_tcp("127.0.0.1", port, 5000ms);
            EXPECT_TRUE(s.ok()) << s.error();
            if (!s) return;
            socket_ = std::move(*s);
        }
        (void)socket_.set_read_timeout(20s);
        (void)socket_.set_write_timeout(20s);
        SenderChannelOptions options;
        options.own_key = key_.get();
        options.peer_speaks_version2 = true;
        options.stream = true;
        options.stream_revision = revision;
        SocketReader reader(socket_);
        auto c = open_sender_channel(socket_, options, reader);
        EXPECT_TRUE(c.ok()) << c.error();
        if (c) channel_ = std::move(*c);
        EXPECT_EQ(channel_.peer.version, 3);
    }

    Status frame(std::span<const std::uint8_t> plaintext) { return write_frame(channel_, socket_, plaintext); }
    Status header(const TransferHeader& h) { return frame(encode_header_message(write_header_json(h))); }
    // The file's bytes from `from`, in data messages, then its end.
    // `digest`: the end's digest, for a header that had none.
    Status data_then_end(const std::vector<std::uint8_t>& content, std::size_t from = 0,
                         std::span<const std::uint8_t> digest = {}) {
        TRY(data(content, from, content.size()));
        return frame(encode_end_message(digest));
    }
    // Bytes [from, to) of the file in data messages.
    Status data(const std::vector<std::uint8_t>& content, std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += CHUNK_SIZE) {
            std::vector<std::uint8_t> piece{static_cast<std::uint8_t>(StreamType::data)};
            piece.insert(piece.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
                         content.begin() + static_cast<std::ptrdiff_t>(std::min(to, at + CHUNK_SIZE)));
            TRY(frame(piece));
        }
        return {};
    }
    // The next answer or receipt; nothing once the receiver has closed.
    std::optional<StreamMessage> next() {
        SocketReader reader(socket_);
        auto got = read_frame(channel_, reader, last_);
        if (!got || *got == FrameRead::EndOfStream) return std::nullopt;
        auto m = read_receiver_message(last_);
        EXPECT_TRUE(m.ok()) << m.error();
        if (!m) return std::nullopt;
        return *m;
    }
    void close() { socket_.close(); }

private:
    std::shared_ptr<const DeviceKeyPair> key_;
    Socket socket_;
    SecureChannel channel_;
    std::vector<std::uint8_t> last_;
};

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle.state.receive_folder->set(folder.string());
        handle.state.auto_accept->set(true);
        handle.state.device_key->set(key_of(2));
    }

    TransferHeader header(const std::string& name, const std::vector<std::uint8_t>& content, std::uint64_t count) {
        TransferHeader h = header_for(name, content, "S");
        h.count = count;
        return h;
    }

    // Waits for `n` messages and gives them.
    static std::vector<StreamMessage> take(RawStream& s, std::size_t n) {
        std::vector<StreamMessage> out;
        while (out.size() < n) {
            auto m = s.next();
            if (!m) break;
            out.push_back(*m);
        }
        return out;
    }

    // A fresh stream is told to resume `h` at `offset`, and the file then
    // ends whole in the receive folder.
    void resumes_whole(LoopbackReceiver& receiver, const TransferHeader& h, const std::vector<std::uint8_t>& content,
                       std::uint64_t offset) {
        RawStream s(receiver.port());
        ASSERT_TRUE(s.header(h).ok());
        auto answer = s.next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->answer.kind, AnswerKind::send);
        EXPECT_EQ(answer->answer.offset, offset);
        ASSERT_TRUE(s.data_then_end(content, offset).ok());
        auto receipt = s.next();
        ASSERT_TRUE(receipt);
        EXPECT_TRUE(receipt->receipt.stored);
        s.close();
        ASSERT_TRUE(receiver.wait_idle());
        EXPECT_EQ(read_bytes(folder / h.name), content);
    }

    TempDir dir;
    ScopedConfigHome config{dir.path()};
    fs::path folder = dir.path() / "in";
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    AppHandle handle = make_handle(shell);
};

// What a batch of four files gets, every header sent before any data: one
// answer per header in order, then one receipt per file whose data came.
TEST_F(StreamTest, HeadersAheadOfTheDataEachAnsweredThenEachFileReceipted) {
    LoopbackReceiver receiver(handle);
    fs::create_directories(folder / "d");
    const auto there = pattern_bytes(5000, 4);
    write_bytes(folder / "d" / "there.txt", there);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> content;
        bool altered;  // the data differs from the announced digest
        AnswerKind answer;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"d/a.bin", pattern_bytes(200000, 1), false, AnswerKind::send, true},
        {"d/there.txt", there, false, AnswerKind::already_there, false},
        {"d/altered.bin", pattern_bytes(70000, 2), true, AnswerKind::send, false},
        {"d/empty.txt", {}, false, AnswerKind::send, true},
        {"d/after.bin", pattern_bytes(3000, 3), false, AnswerKind::send, true},
    };
    RawStream s(receiver.port());
    for (const Case& c : cases) ASSERT_TRUE(s.header(header(c.name, c.content, cases.size())).ok());
    const auto answers = take(s, cases.size());
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(answers[i].type, StreamType::answer);
        EXPECT_EQ(answers[i].answer.index, i);
        EXPECT_EQ(answers[i].answer.kind, cases[i].answer);
        EXPECT_EQ(answers[i].answer.offset, cases[i].answer == AnswerKind::send ? 0 : cases[i].content.size());
    }
    std::vector<std::size_t> receipted;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].answer != AnswerKind::send) continue;
        auto bytes = cases[i].content;
        if (cases[i].altered) bytes[100] ^= 1;
        ASSERT_TRUE(s.data_then_end(bytes).ok());
        receipted.push_back(i);
    }
    const auto receipts = take(s, receipted.size());
    ASSERT_EQ(receipts.size(), receipted.size());
    for (std::size_t k = 0; k < receipted.size(); ++k) {
        const Case& c = cases[receipted[k]];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(receipts[k].type, StreamType::receipt);
        EXPECT_EQ(receipts[k].receipt.index, receipted[k]);
        EXPECT_EQ(receipts[k].receipt.stored, c.stored);
        if (!c.stored) {
            EXPECT_EQ(receipts[k].receipt.reason, ErrorCode::digest_mismatch);
        }
    }
    s.close();
    ASSERT_TRUE(receiver.wait_idle());
    // Stored files are whole; the one already there is neither written nor
    // copied; the altered one left nothing behind.
    for (const Case& c : cases) {
        if (c.altered) {
            EXPECT_FALSE(fs::exists(folder / c.name));
        } else {
            EXPECT_EQ(read_bytes(folder / c.name), c.content) << c.name;
        }
    }
    EXPECT_EQ(tree(folder / "d"), (std::vector<std::string>{"a.bin", "after.bin", "empty.txt", "there.txt"}));
}

// A stream cut in the middle of a file keeps its partial; the next stream
// is told to resume there and the file ends whole.
TEST_F(StreamTest, ACutInTheMiddleOfAFileResumesInTheNextStream) {
    LoopbackReceiver receiver(handle);
    // A small file is written by the reading thread, a large one by a
    // helper: what came before the cut is in the partial either way.
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t cut;
    };
    const Case cases[] = {{"big.bin", 600000, 120000}, {"larger.bin", 3000000, 2000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = pattern_bytes(c.size, 5);
        const TransferHeader h = header(c.name, content, 1);
        {
            RawStream s(receiver.port());
            ASSERT_TRUE(s.header(h).ok());
            auto answer = s.next();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->answer.offset, 0u);
            // Frames of any size, not only whole chunks.
            ASSERT_TRUE(s.data(content, 0, 60000).ok());
            ASSERT_TRUE(s.data(content, 60000, c.cut).ok());
            s.close();
            ASSERT_TRUE(receiver.wait_idle());
        }
        EXPECT_FALSE(fs::exists(folder / c.name));
        resumes_whole(receiver, h, content, c.cut);
    }
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"big.bin", "larger.bin"})) << "no partial, no second copy";
}

// Whatever breaks a bound ends the stream: the receiver closes, and a file
// under way keeps its partial.
TEST_F(StreamTest, APeerThatBreaksABoundLosesTheStream) {
    LoopbackReceiver receiver(handle);
    const auto content = pattern_bytes(1000, 6);
    struct Case {
        const char* what;
        std::function<void(RawStream&)> send;
        std::size_t answers_before_close;
    };
    const Case cases[] = {
        {"data before any header",
         [&](RawStream& s) {
             const std::uint8_t data[] = {static_cast<std::uint8_t>(StreamType::data), 1, 2};
             (void)s.frame(data);
         },
         0},
        {"a header longer than its limit",
         [&](RawStream& s) {
             std::vector<std::uint8_t> big(1 + STREAM_HEADER_LIMIT + 1, '{');
             big[0] = static_cast<std::uint8_t>(StreamType::header);
             (void)s.frame(big);
         },
         0},
        {"a type nobody defined",
         [&](RawStream& s) {
             const std::uint8_t odd[] = {0x7f};
             (void)s.frame(odd);
         },
         0},
        {"more bytes than the header announced",
         [&](RawStream& s) {
             (void)s.header(header("over.bin", content, 1));
             auto more = content;
             more.push_back(0);
             more.insert(more.begin(), static_cast<std::uint8_t>(StreamType::data));
             (void)s.frame(more);
         },
         1},
        {"more files in flight than allowed",
         [&](RawStream& s) {
             for (std::size_t i = 0; i <= STREAM_FILES_IN_FLIGHT; ++i)
                 (void)s.header(header("f" + std::to_string(i) + ".bin",
                                       pattern_bytes(10, static_cast<std::uint8_t>(i)), STREAM_FILES_IN_FLIGHT + 1));
         },
         STREAM_FILES_IN_FLIGHT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawStream s(receiver.port());
        c.send(s);
        std::size_t answers = 0;
        while (auto m = s.next()) {
            if (m->type == StreamType::answer) ++answers;
        }
        EXPECT_EQ(answers, c.answers_before_close);
        ASSERT_TRUE(receiver.wait_idle());
    }
    EXPECT_FALSE(fs::exists(folder / "over.bin"));
}

// A sender that stops reading cannot hold the stream: once the receiver's
// answers have gone untaken for the write deadline, the stream ends, its
// slot is free, and the file under way keeps its partial for a resume.
TEST_F(StreamTest, ASenderThatStopsReadingLosesTheStreamAndItsFileResumes) {
    ReceiverLimits limits;
    limits.write_stall = 300ms;
    LoopbackReceiver receiver(handle, limits);
    const auto content = pattern_bytes(600000, 7);
    const TransferHeader h = header("stalled.bin", content, 1);
    {
        RawStream s(receiver.port(), 1, STREAM_REVISION, /*small_window=*/true);
        ASSERT_TRUE(s.header(h).ok());
        auto answer = s.next();
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->answer.kind, AnswerKind::send);
        ASSERT_TRUE(s.data(content, 0, 120000).ok());
        // From here on nothing is read: each empty folder's header gets an
        // answer that stays in the receiver's socket, until its writes are
        // stuck (the buffers may take every header first) and it gives up.
        TransferHeader folder_header;
        folder_header.name = "empty";
        folder_header.folder = true;
        for (std::size_t i = 0; i < STREAM_FILE_LIMIT; ++i) {
            if (!s.header(folder_header)) break;
        }
        ASSERT_TRUE(receiver.wait_idle());
    }
    resumes_whole(receiver, h, content, 120000);
}

// The engine's sending side: a batch arrives whole, and the same batch sent
// again is found already there, file by file, without a second copy.
TEST_F(StreamTest, ABatchSentTwiceArrivesOnce) {
    LoopbackReceiver receiver(handle);
    auto tx_shell = std::make_shared<FakeShell>();
    AppHandle tx = make_handle(tx_shell);
    tx.state.device_key->set(key_of(3));
    const fs::path out = dir.path() / "out";
    std::vector<fs::path> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(out / ("f" + std::to_string(i) + ".bin"));
        fs::create_directories(out);
        write_bytes(files.back(),
                    pattern_bytes(static_cast<std::size_t>(1000 + 997 * i), static_cast<std::uint8_t>(i)));
    }
    auto batch = [&](const std::string& session) {
        std::vector<SendRequest> requests;
        for (std::size_t i = 0; i < files.size(); ++i) {
            SendRequest r;
            r.id = session + std::to_string(i);
            r.path = files[i].string();
            r.rel_path = "lot/" + files[i].filename().string();
            r.session = session;
            r.count = files.size();
            r.peer_protocol = 2;
            r.peer_streams = true;
            requests.push_back(r);
        }
        return requests;
    };
    for (const std::string session : {"first", "again"}) {
        SCOPED_TRACE(session);
        std::size_t ended_well = 0;
        Status sent = send_batch(tx, batch(session), "127.0.0.1", receiver.port(),
                                 [&](const SendRequest&, const Status& s) { ended_well += s.ok(); });
        EXPECT_TRUE(sent.ok()) << sent.error();
        EXPECT_EQ(ended_well, files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(tx_shell->wait_final(session + std::to_string(i)), "completed");
        ASSERT_TRUE(receiver.wait_idle());
    }
    std::vector<std::string> expected;
    for (const auto& f : files) expected.push_back(f.filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(folder / "lot"), expected);
    for (const auto& f : files) EXPECT_EQ(read_bytes(folder / "lot" / f.filename()), read_bytes(f));
}

// The 32 bytes of a content's SHA-256, as an end carries them.
std::vector<std::uint8_t> digest_of(const std::vector<std::uint8_t>& content) {
    const std::string hex = sha256_hex(content);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TransferHeader late(TransferHeader h) {
    h.sha256.clear();
    return h;
}

// Headers without their digest, the digest after the data: each file is
// checked whole at its end, one that fails leaves nothing behind, and the
// stream goes on. A file of that path and size already there is asked for
// with its digest first, and found there, or received beside it.
TEST_F(StreamTest, DigestsAfterTheDataAreCheckedAtTheEnd) {
    LoopbackReceiver receiver(handle);
    fs::create_directories(folder);
    const auto there = pattern_bytes(9000, 8);
    const auto other = pattern_bytes(9000, 9);
    write_bytes(folder / "there.bin", there);
    write_bytes(folder / "other.bin", there);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> content;
        std::vector<std::uint8_t> end_digest;
        AnswerKind answer;
        bool stored;
        ErrorCode reason;
    };
    const auto good = pattern_bytes(150000, 1);
    const auto altered = pattern_bytes(150000, 2);
    const auto after = pattern_bytes(3000, 3);
    const std::vector<Case> cases = {
        {"good.bin", good, digest_of(good), AnswerKind::send, true, ErrorCode::unspecified},
        {"altered.bin", altered, digest_of(good), AnswerKind::send, false, ErrorCode::digest_mismatch},
        {"unchecked.bin", after, {}, AnswerKind::send, false, ErrorCode::invalid_input},
        {"there.bin", there, {}, AnswerKind::digest_first, false, ErrorCode::unspecified},
        {"other.bin", other, {}, AnswerKind::digest_first, false, ErrorCode::unspecified},
        {"after.bin", after, digest_of(after), AnswerKind::send, true, ErrorCode::unspecified},
    };
    RawStream s(receiver.port());
    for (const Case& c : cases) ASSERT_TRUE(s.header(late(header(c.name, c.content, cases.size()))).ok());
    const auto answers = take(s, cases.size());
    ASSERT_EQ(answers.size(), cases.size());
    std::vector<std::size_t> sent;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(answers[i].answer.kind, cases[i].answer);
        if (answers[i].answer.kind != AnswerKind::send) continue;
        ASSERT_TRUE(s.data_then_end(cases[i].content, 0, cases[i].end_digest).ok());
        sent.push_back(i);
    }
    const auto receipts = take(s, sent.size());
    ASSERT_EQ(receipts.size(), sent.size());
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const Case& c = cases[sent[k]];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(receipts[k].receipt.stored, c.stored);
        EXPECT_EQ(receipts[k].receipt.reason, c.reason);
    }
    // Asked for their digests, the two files come again with them.
    ASSERT_TRUE(s.header(header("there.bin", there, cases.size())).ok());
    ASSERT_TRUE(s.header(header("other.bin", other, cases.size())).ok());
    const auto again = take(s, 2);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].answer.kind, AnswerKind::already_there);
    EXPECT_EQ(again[1].answer.kind, AnswerKind::send);
    ASSERT_TRUE(s.data_then_end(other).ok());
    auto receipt = s.next();
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->receipt.stored);
    s.close();
    ASSERT_TRUE(receiver.wait_idle());
    EXPECT_EQ(read_bytes(folder / "good.bin"), good);
    EXPECT_EQ(read_bytes(folder / "after.bin"), after);
    EXPECT_EQ(read_bytes(folder / "other (1).bin"), other);
    EXPECT_EQ(tree(folder),
              (std::vector<std::string>{"after.bin", "good.bin", "other (1).bin", "other.bin", "there.bin"}))
        << "nothing of the failed files, no partial left";
}

// A sender of the first revision never has its digest asked for: a header
// without one is received as it always was, under a name of its own.
TEST_F(StreamTest, ASenderOfTheFirstRevisionIsAnsweredAsBefore) {
    LoopbackReceiver receiver(handle);
    fs::create_directories(folder);
    const auto there = pattern_bytes(9000, 8);
    write_bytes(folder / "there.bin", there);
    RawStream s(receiver.port(), 1, /*revision=*/1);
    ASSERT_TRUE(s.header(late(header("there.bin", there, 1))).ok());
    auto answer = s.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->answer.kind, AnswerKind::send);
    ASSERT_TRUE(s.data_then_end(there).ok());
    auto receipt = s.next();
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->receipt.stored);
    s.close();
    ASSERT_TRUE(receiver.wait_idle());
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"there (1).bin", "there.bin"}));
}

// A file whose digest follows its data, cut halfway, resumes from its
// partial in the sender's next stream (only that sender's), and is checked
// whole, resumed part included: a partial whose bytes are not the file's is
// dropped, and the file sent again from the start ends right.
TEST_F(StreamTest, ALateDigestPartialResumesForItsSenderAndIsCheckedWhole) {
    LoopbackReceiver receiver(handle);
    const auto content = pattern_bytes(600000, 5);
    const TransferHeader h = late(header("big.bin", content, 1));
    auto cut_after = [&](const std::vector<std::uint8_t>& bytes, std::size_t n) {
        RawStream s(receiver.port());
        ASSERT_TRUE(s.header(h).ok());
        auto answer = s.next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->answer.offset, 0u);
        ASSERT_TRUE(s.data(bytes, 0, n).ok());
        s.close();
        ASSERT_TRUE(receiver.wait_idle());
    };
    auto offset_for = [&](RawStream& s) -> std::uint64_t {
        EXPECT_TRUE(s.header(h).ok());
        auto answer = s.next();
        EXPECT_TRUE(answer && answer->answer.kind == AnswerKind::send);
        return answer ? answer->answer.offset : 0;
    };

    cut_after(content, 196608);
    {
        // Another device's stream of the same path and size starts afresh.
        RawStream stranger(receiver.port(), 16);
        EXPECT_EQ(offset_for(stranger), 0u);
        stranger.close();
        ASSERT_TRUE(receiver.wait_idle());
    }
    {
        RawStream s(receiver.port());
        ASSERT_EQ(offset_for(s), 196608u);
        ASSERT_TRUE(s.data_then_end(content, 196608, digest_of(content)).ok());
        auto receipt = s.next();
        ASSERT_TRUE(receipt);
        EXPECT_TRUE(receipt->receipt.stored);
        s.close();
        ASSERT_TRUE(receiver.wait_idle());
    }
    EXPECT_EQ(read_bytes(folder / "big.bin"), content);
    fs::remove(folder / "big.bin");

    // The file changed on the sender's side after the cut.
    auto before = content;
    before[1000] ^= 0xff;
    cut_after(before, 131072);
    RawStream s(receiver.port());
    ASSERT_EQ(offset_for(s), 131072u);
    ASSERT_TRUE(s.data_then_end(content, 131072, digest_of(content)).ok());
    auto receipt = s.next();
    ASSERT_TRUE(receipt);
    EXPECT_FALSE(receipt->receipt.stored);
    EXPECT_EQ(receipt->receipt.reason, ErrorCode::digest_mismatch);
    EXPECT_EQ(offset_for(s), 0u) << "the partial that did not match is gone";
    ASSERT_TRUE(s.data_then_end(content, 0, digest_of(content)).ok());
    receipt = s.next();
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->receipt.stored);
    s.close();
    ASSERT_TRUE(receiver.wait_idle());
    EXPECT_EQ(read_bytes(folder / "big.bin"), content);
    EXPECT_EQ(tree(folder), std::vector<std::string>{"big.bin"}) << "no partial, no second copy";
}

// A disk that cannot hold a file: a sender that reads the figures gets them
// just before the answer; one of the first revision only the answer it
// knows.
TEST_F(StreamTest, NoSpaceComesWithItsFiguresToASenderThatReadsThem) {
    LoopbackReceiver receiver(handle);
    TransferHeader h = header("huge.bin", pattern_bytes(10), 1);
    h.size = std::uint64_t{1} << 62;
    h.total = h.size;
    for (const int revision : {2, 1}) {
        SCOPED_TRACE(revision);
        RawStream s(receiver.port(), 1, revision);
        ASSERT_TRUE(s.header(h).ok());
        auto first = s.next();
        ASSERT_TRUE(first);
        if (revision == 2) {
            ASSERT_EQ(first->type, StreamType::room);
            EXPECT_EQ(first->room.index, 0u);
            EXPECT_EQ(first->room.needed, h.size);
            EXPECT_GT(first->room.available, 0u);
            EXPECT_LT(first->room.available, h.size);
            first = s.next();
            ASSERT_TRUE(first);
        }
        EXPECT_EQ(first->type, StreamType::answer);
        EXPECT_EQ(first->answer.kind, AnswerKind::failed);
        EXPECT_EQ(first->answer.reason, ErrorCode::no_space);
        s.close();
        ASSERT_TRUE(receiver.wait_idle());
    }
}

// The engine's side with large files: a batch of one file of `content`
// under "lot/big.bin", its outcome.
struct LargeSend {
    Status sent;
    std::string final_status;
};
LargeSend send_big(AppHandle& tx, FakeShell& tx_shell, const fs::path& file, std::uint16_t port,
                   const std::string& id) {
    SendRequest r;
    r.id = id;
    r.path = file.string();
    r.rel_path = "lot/big.bin";
    r.session = id;
    r.count = 1;
    r.peer_protocol = 2;
    r.peer_streams = true;
    LargeSend out;
    out.sent = send_batch(tx, {r}, "127.0.0.1", port, nullptr);
    out.final_status = tx_shell.wait_final(id);
    return out;
}

// A large file travels with its digest after its data toward a receiver
// that reads it, and before them toward one that does not; either way the
// same file sent again is found there and not copied.
TEST_F(StreamTest, ALargeFileSentTwiceArrivesOnceWhateverTheReceiversRevision) {
    const auto content = pattern_bytes(LATE_DIGEST_FROM + 100000, 4);
    const fs::path file = dir.path() / "big.bin";
    write_bytes(file, content);
    for (const int revision : {2, 1}) {
        SCOPED_TRACE(revision);
        fs::remove_all(folder);
        handle.state.stream_revision->store(revision);
        LoopbackReceiver receiver(handle);
        auto tx_shell = std::make_shared<FakeShell>();
        AppHandle tx = make_handle(tx_shell);
        tx.state.device_key->set(key_of(3));
        for (const std::string id : {"first", "again"}) {
            const LargeSend sent = send_big(tx, *tx_shell, file, receiver.port(), id + std::to_string(revision));
            EXPECT_TRUE(sent.sent.ok()) << sent.sent.error();
            EXPECT_EQ(sent.final_status, "completed");
            ASSERT_TRUE(receiver.wait_idle());
        }
        EXPECT_EQ(tree(folder / "lot"), std::vector<std::string>{"big.bin"});
        EXPECT_EQ(read_bytes(folder / "lot" / "big.bin"), content);
    }
}

// The receiver holds a partial of the large file from before it changed:
// the engine resumes it, the digest at the end tells it apart, and the file
// sent again from the start ends right, once.
TEST_F(StreamTest, AResumedLargeFileThatNoLongerMatchesIsSentAgainFromTheStart) {
    LoopbackReceiver receiver(handle);
    const auto content = pattern_bytes(LATE_DIGEST_FROM + 100000, 4);
    auto before = content;
    before[5] ^= 0xff;
    {
        RawStream s(receiver.port(), 3);
        TransferHeader h = late(header("lot/big.bin", content, 1));
        h.session = "cut";
        ASSERT_TRUE(s.header(h).ok());
        auto answer = s.next();
        ASSERT_TRUE(answer);
        ASSERT_TRUE(s.data(before, 0, 4 * CHUNK_SIZE).ok());
        s.close();
        ASSERT_TRUE(receiver.wait_idle());
    }
    const fs::path file = dir.path() / "big.bin";
    write_bytes(file, content);
    auto tx_shell = std::make_shared<FakeShell>();
    AppHandle tx = make_handle(tx_shell);
    tx.state.device_key->set(key_of(3));
    const LargeSend sent = send_big(tx, *tx_shell, file, receiver.port(), "resumed");
    EXPECT_TRUE(sent.sent.ok()) << sent.sent.error();
    EXPECT_EQ(sent.final_status, "completed");
    ASSERT_TRUE(receiver.wait_idle());
    EXPECT_EQ(read_bytes(folder / "lot" / "big.bin"), content);
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"lot", "lot/big.bin"})) << "no partial, no second copy";
    // The receiver saw the resumed copy fail, then the whole file arrive.
    std::size_t mismatches = 0;
    for (auto& e : shell->events())
        mismatches += e.name == "transfer://progress" && e.payload.value("reason", "") == "digest_mismatch";
    EXPECT_EQ(mismatches, 1u);
}

// A receiver whose disk cannot hold the file: the engine's sender hears the
// reason with its figures, as from the earlier versions' notice.
TEST_F(StreamTest, TheSenderHearsHowMuchRoomIsMissing) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts a small tmpfs";
    testing::SmallDisk small_disk(folder, "1m");
    ASSERT_TRUE(small_disk.ok());
    LoopbackReceiver receiver(handle);
    const fs::path file = dir.path() / "big.bin";
    write_bytes(file, pattern_bytes(3000000, 6));
    auto tx_shell = std::make_shared<FakeShell>();
    AppHandle tx = make_handle(tx_shell);
    tx.state.device_key->set(key_of(3));
    const LargeSend sent = send_big(tx, *tx_shell, file, receiver.port(), "full");
    ASSERT_FALSE(sent.sent.ok());
    EXPECT_EQ(sent.sent.error_code(), ErrorCode::no_space);
    EXPECT_NE(sent.sent.failure().detail.find("il faut 3,0 Mo, "), std::string::npos) << sent.sent.failure().detail;
    EXPECT_NE(sent.sent.failure().detail.find(" libres"), std::string::npos) << sent.sent.failure().detail;
    EXPECT_EQ(sent.final_status, "failed");
    ASSERT_TRUE(receiver.wait_idle());
}

// A disk that does each step for real and writes it down once done, a little
// late, so a receipt sent before the step had ended would be read (and
// written down) first. Its file flush fails for one partial when asked.
class RecordingDisk final : public DiskSteps {
public:
    Status flush_file(std::FILE* f, const std::string& name) override {
        if (name == fail_flush_of) return fail(ErrorCode::no_space, "disque plein");
        Status flushed = DiskSteps::flush_file(f, name);
        note("flush " + name);
        return flushed;
    }
    Status rename(const FolderHandle& from, const std::string& from_name, const FolderHandle& to,
                  const std::string& to_name) override {
        Status moved = DiskSteps::rename(from, from_name, to, to_name);
        note("rename " + from_name);
        return moved;
    }
    void flush_folder(const FolderHandle& folder) override {
        DiskSteps::flush_folder(folder);
        note("folder " + folder.path().lexically_normal().string());
    }
    void note(const std::string& what) {
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(mutex);
        log.push_back(what);
    }
    std::string fail_flush_of;
    std::mutex mutex;
    std::vector<std::string> log;
};

// Every receipt of a stream follows its file's flush, the move into place
// and then a flush of the folder it landed in, whatever thread does them
// and however the folders' flushes are shared; files of several folders.
TEST_F(StreamTest, AReceiptFollowsTheFlushTheRenameAndTheFolderFlushOfItsFile) {
    auto disk = std::make_shared<RecordingDisk>();
    ReceiverLimits limits;
    limits.disk = disk;
    LoopbackReceiver receiver(handle, limits);
    const std::vector<std::string> names = {"a/1.bin", "b/2.bin", "a/3.bin", "a/4.bin", "b/5.bin", "6.bin", "a/7.bin"};
    std::vector<std::vector<std::uint8_t>> contents;
    RawStream s(receiver.port());
    for (std::size_t i = 0; i < names.size(); ++i) {
        contents.push_back(pattern_bytes(30000 + 1000 * i, static_cast<std::uint8_t>(i + 1)));
        ASSERT_TRUE(s.header(header(names[i], contents[i], names.size())).ok());
    }
    ASSERT_EQ(take(s, names.size()).size(), names.size());
    for (const auto& content : contents) ASSERT_TRUE(s.data_then_end(content).ok());
    for (std::size_t k = 0; k < names.size(); ++k) {
        auto receipt = s.next();
        ASSERT_TRUE(receipt);
        ASSERT_EQ(receipt->type, StreamType::receipt);
        EXPECT_EQ(receipt->receipt.index, k);
        EXPECT_TRUE(receipt->receipt.stored);
        disk->note("receipt " + std::to_string(receipt->receipt.index));
    }
    s.close();
    ASSERT_TRUE(receiver.wait_idle());

    const std::vector<std::string> log = disk->log;
    auto at = [&](const std::string& what, std::size_t from = 0) {
        for (std::size_t i = from; i < log.size(); ++i)
            if (log[i] == what) return i;
        return log.size();
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string partial =
            *resumable_partial_name(header(names[i], contents[i], 1).sha256, contents[i].size());
        const std::size_t flushed = at("flush " + partial);
        const std::size_t renamed = at("rename " + partial);
        const std::string folder_of = (folder / names[i]).parent_path().lexically_normal().string();
        const std::size_t folder_flushed = at("folder " + folder_of, renamed);
        const std::size_t receipted = at("receipt " + std::to_string(i));
        EXPECT_LT(flushed, renamed);
        EXPECT_LT(renamed, folder_flushed);
        EXPECT_LT(folder_flushed, receipted);
        EXPECT_LT(receipted, log.size());
        EXPECT_EQ(read_bytes(folder / names[i]), contents[i]);
    }
}

// The same bytes under several names in one stream, small (held until
// their flush) and large: each arrives whole under its own name, although
// the first may still be going into place when the next one comes.
TEST_F(StreamTest, TheSameContentUnderSeveralNamesArrivesUnderEach) {
    LoopbackReceiver receiver(handle);
    for (std::size_t size : {std::size_t{4000}, std::size_t{700000}}) {
        SCOPED_TRACE(size);
        const auto content = pattern_bytes(size, 9);
        const std::vector<std::string> names = {"x" + std::to_string(size) + "/one",
                                                "x" + std::to_string(size) + "/two",
                                                "x" + std::to_string(size) + "/three"};
        RawStream s(receiver.port());
        for (const auto& name : names) ASSERT_TRUE(s.header(header(name, content, names.size())).ok());
        const auto answers = take(s, names.size());
        ASSERT_EQ(answers.size(), names.size());
        for (const auto& a : answers) EXPECT_EQ(a.answer.offset, 0u);
        for (std::size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(s.data_then_end(content).ok());
        const auto receipts = take(s, names.size());
        ASSERT_EQ(receipts.size(), names.size());
        for (const auto& r : receipts) EXPECT_TRUE(r.receipt.stored);
        s.close();
        ASSERT_TRUE(receiver.wait_idle());
        for (const auto& name : names) EXPECT_EQ(read_bytes(folder / name), content) << name;
    }
}

// A file whose flush fails (its disk filled meanwhile) gets a receipt with
// that reason, is neither moved into place nor kept as a partial, and the
// files after it are received as usual.
TEST_F(StreamTest, AFailedFlushGivesThatFileAFailureReceiptAndTheStreamGoesOn) {
    auto disk = std::make_shared<RecordingDisk>();
    ReceiverLimits limits;
    limits.disk = disk;
    LoopbackReceiver receiver(handle, limits);
    const std::vector<std::string> names = {"one.bin", "full.bin", "three.bin"};
    std::vector<std::vector<std::uint8_t>> contents;
    for (std::size_t i = 0; i < names.size(); ++i)
        contents.push_back(pattern_bytes(20000 + 500 * i, static_cast<std::uint8_t>(i + 7)));
    const std::string failing = *resumable_partial_name(header(names[1], contents[1], 1).sha256, contents[1].size());
    disk->fail_flush_of = failing;

    RawStream s(receiver.port());
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(s.header(header(names[i], contents[i], 3)).ok());
    ASSERT_EQ(take(s, names.size()).size(), names.size());
    for (const auto& content : contents) ASSERT_TRUE(s.data_then_end(content).ok());
    // The full disk's figures come before the failed file's receipt.
    const auto messages = take(s, names.size() + 1);
    std::vector<StreamMessage> receipts;
    std::optional<StreamRoom> room;
    for (const StreamMessage& m : messages) {
        if (m.type == StreamType::room) {
            EXPECT_TRUE(receipts.size() == 1) << "the figures come right before the failed file's receipt";
            room = m.room;
        } else {
            receipts.push_back(m);
        }
    }
    ASSERT_EQ(receipts.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(receipts[i].receipt.index, i);
        EXPECT_EQ(receipts[i].receipt.stored, i != 1);
        EXPECT_EQ(receipts[i].receipt.reason, i == 1 ? ErrorCode::no_space : ErrorCode::unspecified);
    }
    ASSERT_TRUE(room);
    EXPECT_EQ(room->index, 1u);
    EXPECT_EQ(room->needed, contents[1].size());
    s.close();
    ASSERT_TRUE(receiver.wait_idle());
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"one.bin", "three.bin"}));
    EXPECT_FALSE(fs::exists(folder / PARTIAL_FOLDER / failing));
    EXPECT_EQ(std::count(disk->log.begin(), disk->log.end(), "rename " + failing), 0);
    EXPECT_EQ(read_bytes(folder / "three.bin"), contents[2]);
}

// A disk whose file flushes wait until the test opens the gate.
class GatedDisk final : public DiskSteps {
public:
    Status flush_file(std::FILE* f, const std::string& name) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        lock.unlock();
        return DiskSteps::flush_file(f, name);
    }
    bool wait_for_flushes(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return waiting_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t waiting_ = 0;
    bool open_ = false;
};

// Small files waiting for a flushing thread are held in memory, not yet on
// the disk: the room a later header needs counts them, so a file that
// cannot fit beside them is refused at once rather than failing once its
// bytes came.
TEST_F(StreamTest, TheRoomForTheNextFileCountsTheFilesNotYetWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts a small tmpfs";
    testing::SmallDisk small_disk(folder, "2m");
    ASSERT_TRUE(small_disk.ok());
    auto disk = std::make_shared<GatedDisk>();
    ReceiverLimits limits;
    limits.disk = disk;
    LoopbackReceiver receiver(handle, limits);
    // Every flushing thread holds a written file at the gate; two more
    // wait, unwritten.
    const std::size_t small = StreamCommits::FLUSH_THREADS + 2;
    std::vector<std::vector<std::uint8_t>> contents;
    RawStream s(receiver.port());
    for (std::size_t i = 0; i < small; ++i) {
        contents.push_back(pattern_bytes(100000, static_cast<std::uint8_t>(i + 1)));
        ASSERT_TRUE(s.header(header("small" + std::to_string(i), contents[i], small + 1)).ok());
    }
    ASSERT_EQ(take(s, small).size(), small);
    for (const auto& content : contents) ASSERT_TRUE(s.data_then_end(content).ok());
    ASSERT_TRUE(disk->wait_for_flushes(StreamCommits::FLUSH_THREADS));
    // Room for it now, but not once the two waiting files are written.
    const std::uint64_t free_now = fs::space(folder).available;
    const auto large = pattern_bytes(static_cast<std::size_t>(free_now - 100000), 9);
    ASSERT_TRUE(s.header(header("large", large, small + 1)).ok());
    std::optional<StreamMessage> answer;
    while ((answer = s.next()) && answer->type != StreamType::answer) {}
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->answer.kind, AnswerKind::failed);
    EXPECT_EQ(answer->answer.reason, ErrorCode::no_space);
    disk->open();
    const auto receipts = take(s, small);
    ASSERT_EQ(receipts.size(), small);
    for (const auto& r : receipts) EXPECT_TRUE(r.receipt.stored);
    s.close();
    ASSERT_TRUE(receiver.wait_idle());
    for (std::size_t i = 0; i < small; ++i) EXPECT_EQ(read_bytes(folder / ("small" + std::to_string(i))), contents[i]);
}

// While the receiving user decides, every file of the batch says it waits
// for them (no byte has moved yet); once accepted, the data's own reports
// follow and each file completes.
TEST_F(StreamTest, FilesWaitingForTheReceivingUserSaySo) {
    handle.state.auto_accept->set(false);
    shell->answer_after_ms = 800;
    LoopbackReceiver receiver(handle);
    auto tx_shell = std::make_shared<FakeShell>();
    AppHandle tx = make_handle(tx_shell);
    tx.state.device_key->set(key_of(3));
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    std::vector<SendRequest> requests;
    for (int i = 0; i < 3; ++i) {
        const fs::path file = out / ("w" + std::to_string(i) + ".bin");
        write_bytes(file, pattern_bytes(2000, static_cast<std::uint8_t>(i)));
        SendRequest r;
        r.id = "w" + std::to_string(i);
        r.path = file.string();
        r.session = "waiting";
        r.count = 3;
        r.peer_protocol = 2;
        r.peer_streams = true;
        requests.push_back(r);
    }
    Status sent = send_batch(tx, requests, "127.0.0.1", receiver.port(), [](const SendRequest&, const Status&) {});
    EXPECT_TRUE(sent.ok()) << sent.error();
    for (const SendRequest& r : requests) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(tx_shell->wait_final(r.id), "completed");
        auto events = tx_shell->events_of(r.id);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().payload.value("phase", ""), "waiting");
        EXPECT_EQ(events.front().payload.value("progress", -1.0), 0.0);
    }
    EXPECT_EQ(shell->questions().size(), 1u);
}

}  // namespace
}  // namespace ondira
