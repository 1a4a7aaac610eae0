// What a peer on the LAN can do to a receiver: hold its connection slots,
// leave while its question is open, make it remember without end. Real
// sockets on loopback; each 127.x address plays another peer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <set>

#include "channel_test_support.h"
#include "engine_support.h"
#include "store/device_key.h"
#include "transfer/pairing/protocol.h"
#include "transfer/progress/progress.h"
#include "transfer/receive/acceptance_decisions.h"
#include "transfer/receive/receiver.h"

namespace ondira {
namespace {

using namespace test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One honest session from `source`, tried again while the receiver turns it
// away (a full house closes the connection before the handshake). "" once
// the file went through, else the last error.
std::string deliver_honestly(std::uint16_t port, const std::string& source, const TransferHeader& h,
                             const std::vector<std::uint8_t>& content, std::chrono::seconds patience = 20s) {
    std::string last = "never tried";
    const auto give_up = Clock::now() + patience;
    while (Clock::now() < give_up) {
        auto pause = [] { std::this_thread::sleep_for(50ms); };
        auto s = connect_from(source, port);
        if (!s) {
            last = s.error();
            pause();
            continue;
        }
        (void)s->set_read_timeout(5s);
        auto channel = establish_channel(*s, ChannelRole::Sender);
        if (!channel) {
            last = channel.error();
            pause();
            continue;
        }
        std::string text = write_header_json(h);
        Status sent = write_frame(*channel, *s, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        SocketReader reader(*s);
        auto offset = sent ? read_offset(*channel, reader) : Result<std::uint64_t>(fail(sent.error()));
        if (!offset) {
            last = offset.error();
            pause();
            continue;
        }
        for (std::size_t at = static_cast<std::size_t>(*offset); at < content.size(); at += CHUNK_SIZE) {
            std::size_t n = std::min<std::size_t>(CHUNK_SIZE, content.size() - at);
            if (Status st = write_frame(*channel, *s, std::span(content).subspan(at, n)); !st) return st.error();
        }
        return "";
    }
    return last;
}

// Hostile connections that never finish their opening: silent, or sending
// one byte at a time (key bytes, then a maximal header frame) so that no
// single read ever waits long.
class HostileCrowd {
public:
    enum class Pace { Silent, TrickleFromStart, TrickleAfterHandshake };

    HostileCrowd(std::uint16_t port, Pace pace) : port_(port), pace_(pace) {}
    ~HostileCrowd() {
        stop_ = true;
        if (trickler_.joinable()) trickler_.join();
    }

    void open(const std::string& source, int count) {
        for (int i = 0; i < count; ++i) {
            auto s = connect_from(source, port_);
            ASSERT_TRUE(s.ok()) << s.error();
            Conn c{std::move(*s), 0};
            if (pace_ == Pace::TrickleAfterHandshake) {
                std::vector<std::uint8_t> key = pattern_bytes(32, 9);
                (void)c.socket.send_some(key.data(), key.size());
                c.sent = 32;
            }
            conns_.push_back(std::move(c));
        }
    }

    // Starts sending a byte to every connection every 100 ms.
    void start() {
        if (pace_ == Pace::Silent) return;
        trickler_ = std::thread([this] {
            while (!stop_) {
                for (auto& c : conns_) {
                    std::uint8_t byte = next_byte(c.sent++);
                    (void)c.socket.send_some(&byte, 1);
                }
                std::this_thread::sleep_for(100ms);
            }
        });
    }

private:
    struct Conn {
        Socket socket;
        std::size_t sent;
    };
    // 32 key bytes, then the length prefix of a frame of the largest size
    // a reader accepts, then its body for ever.
    static std::uint8_t next_byte(std::size_t at) {
        if (at < 32) return 0x42;
        if (at < 36) {
            const std::uint32_t n = MAX_FRAME_LEN;
            return static_cast<std::uint8_t>(n >> (8 * (at - 32)));
        }
        return 0x17;
    }

    std::uint16_t port_;
    Pace pace_;
    std::vector<Conn> conns_;
    std::atomic<bool> stop_{false};
    std::thread trickler_;
};

class HostilePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle.state.receive_folder->set(folder.string());
        handle.state.auto_accept->set(true);
    }

    TempDir dir;
    ScopedConfigHome config{dir.path()};
    fs::path folder = dir.path() / "in";
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    AppHandle handle = make_handle(shell);
};

// Without the bounds each row holds every slot for longer than the honest
// sender's patience: one address may take all 24, and a trickle is never
// stopped by a per-read time-out.
TEST_F(HostilePeerTest, AnHonestSenderIsServedWhileHostileConnectionsAreHeld) {
    struct Row {
        const char* what;
        HostileCrowd::Pace pace;
        int addresses;
        int per_address;
        std::chrono::milliseconds opening_deadline;
    };
    // The first row keeps the real deadline, longer than the honest sender's
    // patience: only the limit per address lets it in.
    const Row rows[] = {
        {"30 silent connections from one address", HostileCrowd::Pace::Silent, 1, 30, OPENING_DEADLINE},
        {"one address per slot, trickling the handshake", HostileCrowd::Pace::TrickleFromStart, 24, 1, 4s},
        {"one address per slot, trickling a header frame", HostileCrowd::Pace::TrickleAfterHandshake, 24, 1, 4s},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ReceiverLimits limits;
        limits.opening_deadline = row.opening_deadline;
        StderrCapture quiet;
        LoopbackReceiver receiver(handle, limits);
        HostileCrowd crowd(receiver.port(), row.pace);
        for (int a = 0; a < row.addresses; ++a) crowd.open("127.0.2." + std::to_string(a + 1), row.per_address);
        crowd.start();
        auto full = Clock::now() + 10s;
        const std::size_t expected =
            std::min<std::size_t>(CONNECTION_LIMIT, std::size_t(row.addresses) *
                                                        std::min<std::size_t>(CONNECTIONS_PER_PEER, row.per_address));
        while (handle.state.active_connections->load() < expected && Clock::now() < full)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(handle.state.active_connections->load(), expected);

        auto content = pattern_bytes(200000, static_cast<std::uint8_t>(round));
        const std::string name = "honest" + std::to_string(round++) + ".bin";
        EXPECT_EQ(deliver_honestly(receiver.port(), "127.0.0.1", header_for(name, content), content), "");
        EXPECT_EQ(final_of_reception(*shell, name), STATUS_COMPLETED);
        EXPECT_EQ(read_bytes(folder / name), content);
    }
}

TEST_F(HostilePeerTest, TheOpeningDeadlineCountsTheHandshakeAndHeaderTogether) {
    StderrCapture err;
    OneConnection conn(handle, 1500ms);
    auto crowd = std::make_unique<HostileCrowd>(conn.port(), HostileCrowd::Pace::TrickleFromStart);
    crowd->open("127.0.0.1", 1);
    crowd->start();
    auto served = std::async(std::launch::async, [&] { return conn.finish(); });
    // Generous: the point is that a byte every 100 ms does not keep the
    // handler alive until a read waits its whole 60 s.
    const bool ended = served.wait_for(30s) == std::future_status::ready;
    crowd.reset();  // hangs up, so the handler ends either way
    EXPECT_TRUE(ended) << "the trickle held the connection";
    EXPECT_FALSE(served.get());
    EXPECT_TRUE(shell->events().empty());
    EXPECT_FALSE(fs::exists(folder));
}

// A pairing request is part of the opening: a peer that asks to pair and
// then sends its nonce a byte at a time, or not at all, must not keep the
// connection (and the question slot a pairing takes) past the opening
// deadline, as it would by waiting out a read time-out for every byte.
TEST_F(HostilePeerTest, APairingThatStallsBeforeItsCodeEndsWithTheOpening) {
    StderrCapture err;
    std::array<std::uint8_t, 32> secret{};
    secret.fill(0x61);
    handle.state.device_key->set(device_key_from_private(secret));
    secret.fill(0x62);
    const auto own = device_key_from_private(secret);
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "nonce trickled" : "nonce never sent");
        OneConnection conn(handle, 3000ms);
        auto s = connect_from("127.0.0.1", conn.port());
        ASSERT_TRUE(s.ok()) << s.error();
        (void)s->set_read_timeout(5s);
        SocketReader reader(*s);
        SenderChannelOptions options;
        options.own_key = own.get();
        options.peer_speaks_version2 = true;
        auto channel = open_sender_channel(*s, options, reader);
        ASSERT_TRUE(channel.ok()) << channel.error();
        const std::string request = write_pairing_request({"hostile", "Hostile"});
        ASSERT_TRUE(write_frame(*channel, *s, test::bytes_of(request)).ok());
        std::vector<std::uint8_t> reply;
        ASSERT_TRUE(read_frame(*channel, reader, reply).ok());
        auto served = std::async(std::launch::async, [&] { return conn.finish(); });
        // The nonce's frame, sealed, then a byte of it every 100 ms: no read
        // ever waits long, and the frame is not whole before the deadline.
        std::vector<std::uint8_t> sealed;
        {
            TcpPair capture = tcp_pair();
            PairingNonce nonce{};
            ASSERT_TRUE(write_frame(*channel, capture.client, nonce).ok());
            capture.client.close();
            std::uint8_t b = 0;
            for (auto got = capture.server.recv_some(&b, 1); got && *got == 1; got = capture.server.recv_some(&b, 1))
                sealed.push_back(b);
        }
        std::size_t at = 0;
        const auto give_up = Clock::now() + 30s;
        while (served.wait_for(100ms) != std::future_status::ready && Clock::now() < give_up) {
            if (trickle && at < sealed.size()) (void)s->send_some(&sealed[at++], 1);
        }
        const bool ended = served.wait_for(0s) == std::future_status::ready;
        s->close();  // hangs up, so the handler ends either way
        EXPECT_TRUE(ended) << "the stalled pairing held the connection";
        EXPECT_FALSE(served.get());
        EXPECT_TRUE(shell->questions().empty());
    }
}

// Blocks in the question until the test answers it or the engine withdraws it.
class HoldingShell final : public ShellPort {
public:
    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override {
        std::lock_guard<std::mutex> g(mutex_);
        events_.push_back({std::string(name), payload});
    }
    QuestionAnswer ask(const AcceptQuestion& q) override {
        return yes_or_no(q) ? QuestionAnswer::Accepted : QuestionAnswer::Refused;
    }
    bool yes_or_no(const AcceptQuestion& q) {
        std::unique_lock<std::mutex> g(mutex_);
        asked_.push_back(q.id);
        ++open_;
        max_open_ = std::max(max_open_, open_);
        changed_.notify_all();
        // Bounded, so a question that is never withdrawn fails the test
        // instead of hanging it.
        changed_.wait_for(g, 30s, [&] { return withdrawn_.count(q.id) != 0 || answer_.has_value(); });
        --open_;
        bool yes = withdrawn_.count(q.id) == 0 && answer_.value_or(false);
        answer_.reset();
        return yes;
    }
    void withdraw_question(std::uint64_t id) override {
        std::lock_guard<std::mutex> g(mutex_);
        withdrawn_.insert(id);
        changed_.notify_all();
    }
    void answer(bool yes) {
        std::lock_guard<std::mutex> g(mutex_);
        answer_ = yes;
        changed_.notify_all();
    }
    // Waits until n questions were asked; their ids.
    std::vector<std::uint64_t> wait_asked(std::size_t n) {
        std::unique_lock<std::mutex> g(mutex_);
        changed_.wait_for(g, 20s, [&] { return asked_.size() >= n; });
        return asked_;
    }
    std::set<std::uint64_t> withdrawn() {
        std::lock_guard<std::mutex> g(mutex_);
        return withdrawn_;
    }
    std::vector<RecordedEvent> events() {
        std::lock_guard<std::mutex> g(mutex_);
        return events_;
    }
    int max_open() {
        std::lock_guard<std::mutex> g(mutex_);
        return max_open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> asked_;
    std::set<std::uint64_t> withdrawn_;
    std::optional<bool> answer_;
    std::vector<RecordedEvent> events_;
    int open_ = 0;
    int max_open_ = 0;
};

TEST_F(HostilePeerTest, ASenderThatLeavesTakesItsQuestionWithIt) {
    auto holding = std::make_shared<HoldingShell>();
    AppHandle asking{holding, AppState{}};
    asking.state.receive_folder->set(folder.string());
    auto content = pattern_bytes(5000);
    const TransferHeader h = header_for("q.bin", content, "S");
    StderrCapture quiet;

    {  // the sender gives up while the question is open
        OneConnection conn(asking);
        RawSender s(conn.port());
        s.header(h);
        auto asked = holding->wait_asked(1);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0], 0u);
        s.close();
        EXPECT_FALSE(conn.finish());
        EXPECT_EQ(conn.error(), SENDER_GONE_ERROR);
        EXPECT_EQ(holding->withdrawn(), std::set<std::uint64_t>{asked[0]});
    }
    EXPECT_TRUE(holding->events().empty());
    EXPECT_TRUE(asking.state.accept_decisions->snapshot().empty());
    EXPECT_FALSE(fs::exists(folder));

    {  // its retry gets a question of its own, and the answer counts
        OneConnection conn(asking);
        RawSender s(conn.port());
        s.header(h);
        auto asked = holding->wait_asked(2);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_NE(asked[1], asked[0]);
        holding->answer(true);
        ASSERT_EQ(*s.offset(), 0u);
        s.data_in_frames(content);
        s.close();
        EXPECT_TRUE(conn.finish()) << conn.error();
    }
    EXPECT_EQ(holding->max_open(), 1);
    EXPECT_EQ(read_bytes(folder / "q.bin"), content);
}

TEST_F(HostilePeerTest, CancellingAReceptionRefusesTheRestOfItsBatch) {
    struct Row {
        const char* what;
        bool auto_accept;
        std::size_t questions;
    };
    const Row rows[] = {{"asked once, accepted", false, 1}, {"automatic acceptance", true, 0}};
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto fresh = std::make_shared<FakeShell>();
        AppHandle h{fresh, AppState{}};
        const fs::path inbox = folder / std::to_string(round);
        h.state.receive_folder->set(inbox.string());
        h.state.auto_accept->set(row.auto_accept);
        const std::string session = "batch" + std::to_string(round++);
        StderrCapture quiet;
        auto first = pattern_bytes(1 << 20, 3);
        {
            OneConnection conn(h);
            RawSender s(conn.port());
            s.header(header_for("one.bin", first, session));
            ASSERT_EQ(*s.offset(), 0u);
            s.data_in_frames(std::span(first).subspan(0, 100000));
            const std::string id = fresh->wait_incoming(1).at(0)["id"];
            EXPECT_TRUE(cancel_transfer(h.state, id).ok());
            (void)s.data(std::span(first).subspan(100000, 1000));
            EXPECT_EQ(conn.error(), RECEIVER_CANCELLED_ERROR);
            EXPECT_EQ(fresh->wait_final(id), STATUS_FAILED);
        }
        // The sender's retry of that file and the next file of the batch.
        for (const char* name : {"one.bin", "two.bin"}) {
            OneConnection conn(h);
            RawSender s(conn.port());
            s.header(header_for(name, first, session));
            auto offset = s.offset();
            ASSERT_FALSE(offset.ok()) << name << " was accepted again";
            EXPECT_EQ(offset.error(), OFFSET_MISSING_ERROR);
            EXPECT_TRUE(conn.finish()) << conn.error();
        }
        EXPECT_EQ(fresh->questions().size(), row.questions);
        EXPECT_EQ(fresh->wait_incoming(1).size(), 1u);
        EXPECT_TRUE(tree(inbox).empty()) << tree(inbox).size();
        // Another batch of the same peer is asked about as usual.
        auto other = pattern_bytes(10, 4);
        OneConnection conn(h);
        RawSender s(conn.port());
        s.header(header_for("three.bin", other, session + "-next"));
        ASSERT_EQ(*s.offset(), 0u);
        s.data_in_frames(other);
        s.close();
        EXPECT_TRUE(conn.finish()) << conn.error();
        EXPECT_EQ(read_bytes(inbox / "three.bin"), other);
    }
}

TEST(RememberedAnswers, StayBoundedWithoutChangingWhatAnHonestBatchSees) {
    AcceptDecisions decisions;
    const std::string honest = decision_key("10.0.0.2", "batch");
    remember_decision(decisions, "10.0.0.2", honest, true);

    // One peer looping new sessions, each a quarter of a megabyte.
    const std::string long_text(262000, 's');
    for (int i = 0; i < 1000; ++i) {
        std::string session = long_text + std::to_string(i);
        remember_decision(decisions, "10.0.0.66", decision_key("10.0.0.66", session), false);
    }
    auto known = decisions.snapshot();
    std::size_t of_flooder = 0, bytes = 0;
    for (auto& [key, answer] : known) {
        bytes += key.size();
        if (key.rfind("10.0.0.66:", 0) == 0) ++of_flooder;
    }
    EXPECT_EQ(of_flooder, REMEMBERED_PER_PEER);
    EXPECT_LT(bytes, 100 * known.size());
    EXPECT_EQ(recall_decision(decisions, honest), true);
    // The latest long session is still recognised by its text.
    EXPECT_EQ(recall_decision(decisions, decision_key("10.0.0.66", long_text + "999")), false);

    // Many addresses: the whole stays bounded.
    for (int i = 0; i < 6000; ++i) {
        std::string peer = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        remember_decision(decisions, peer, decision_key(peer, "x"), false);
    }
    EXPECT_LE(decisions.snapshot().size(), REMEMBERED_IN_ALL);

    // An honest batch: one entry, its answer changed in place.
    AcceptDecisions batch;
    for (int file = 0; file < 200; ++file) remember_decision(batch, "10.0.0.2", honest, file % 2 == 0);
    auto kept = batch.snapshot();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->first, honest);
    EXPECT_FALSE(kept.begin()->second.accepted);
}

}  // namespace
}  // namespace ondira
