// What a peer can no longer do once it is past the handshake: keep
// questions open, widen one "Accepter", trickle its data, or reach the
// partial files. Real sockets on loopback; each 127.x address plays another
// peer. Every time bound is shortened through ReceiverLimits.
#include <gtest/gtest.h>
#include <sched.h>

#include <condition_variable>
#include <future>
#include <map>
#include <set>

#include "transfer/engine_support.h"
#include "transfer/progress/progress.h"
#include "transfer/receive/acceptance_budget.h"
#include "transfer/receive/partials.h"
#include "transfer/receive/receiver.h"

namespace ondira {
namespace {

using namespace test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Answers "Accepter" at once for the addresses it trusts and leaves every
// other question open until the engine withdraws it.
class GateShell final : public ShellPort {
public:
    explicit GateShell(std::set<std::string> trusted) : trusted_(std::move(trusted)) {}
    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override {
        std::lock_guard<std::mutex> g(mutex_);
        events_.push_back({std::string(name), payload});
        changed_.notify_all();
    }
    QuestionAnswer ask(const AcceptQuestion& q) override {
        return yes_or_no(q) ? QuestionAnswer::Accepted : QuestionAnswer::Refused;
    }
    bool yes_or_no(const AcceptQuestion& q) {
        std::unique_lock<std::mutex> g(mutex_);
        asked_.push_back(q);
        ++open_[q.peer];
        ++open_in_all_;
        max_in_all_ = std::max(max_in_all_, open_in_all_);
        max_per_peer_ = std::max(max_per_peer_, open_[q.peer]);
        changed_.notify_all();
        if (trusted_.count(q.peer) == 0) {
            // Bounded so that a question never withdrawn fails the test
            // instead of hanging it.
            changed_.wait_for(g, 60s, [&] { return withdrawn_.count(q.id) != 0; });
        }
        --open_[q.peer];
        --open_in_all_;
        return trusted_.count(q.peer) != 0;
    }
    void withdraw_question(std::uint64_t id) override {
        std::lock_guard<std::mutex> g(mutex_);
        withdrawn_.insert(id);
        changed_.notify_all();
    }
    // Waits until n questions were asked.
    std::size_t wait_asked(std::size_t n, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock<std::mutex> g(mutex_);
        changed_.wait_for(g, timeout, [&] { return asked_.size() >= n; });
        return asked_.size();
    }
    std::vector<AcceptQuestion> asked() {
        std::lock_guard<std::mutex> g(mutex_);
        return asked_;
    }
    std::size_t withdrawn() {
        std::lock_guard<std::mutex> g(mutex_);
        return withdrawn_.size();
    }
    int max_in_all() {
        std::lock_guard<std::mutex> g(mutex_);
        return max_in_all_;
    }
    int max_per_peer() {
        std::lock_guard<std::mutex> g(mutex_);
        return max_per_peer_;
    }
    std::vector<RecordedEvent> events() {
        std::lock_guard<std::mutex> g(mutex_);
        return events_;
    }

private:
    std::set<std::string> trusted_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AcceptQuestion> asked_;
    std::set<std::uint64_t> withdrawn_;
    std::map<std::string, int> open_;
    int open_in_all_ = 0;
    int max_in_all_ = 0;
    int max_per_peer_ = 0;
    std::vector<RecordedEvent> events_;
};

// Keeps this thread, and the threads it starts, on the core it runs on now.
class OneCore {
public:
    OneCore() {
        saved_ok_ = ::sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        (void)::sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() {
        if (saved_ok_) (void)::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    cpu_set_t saved_{};
    bool saved_ok_ = false;
};

class BoundedSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle.state.receive_folder->set(folder.string());
        handle.state.auto_accept->set(false);
    }

    // One whole session from `source`; "" once the receiver took the file,
    // else the sender's error.
    std::string deliver_from(std::uint16_t port, const std::string& source, const TransferHeader& h,
                             const std::vector<std::uint8_t>& content) {
        RawSender s(port, source);
        s.header(h);
        auto offset = s.offset();
        if (!offset) return offset.error();
        s.data_in_frames(std::span(content).subspan(static_cast<std::size_t>(*offset)));
        s.close();
        return "";
    }

    TempDir dir;
    ScopedConfigHome config{dir.path()};
    fs::path folder = dir.path() / "in";
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    AppHandle handle = make_handle(shell);
};

// Six addresses each open four connections and leave their questions open:
// at most one question per address and four in all are shown, the rest are
// refused before anything is shown, and their connections go, so a sender on
// a seventh address is served. Left alone, the open questions time out as
// refusals and the seventh address gets its own question answered.
TEST_F(BoundedSessionsTest, OpenQuestionsAreFewAndTimeOutWhileAnHonestSenderIsServed) {
    struct Row {
        const char* what;
        bool honest_batch_already_accepted;
        std::chrono::milliseconds question_timeout;
    };
    const Row rows[] = {
        {"mid-batch, questions held", true, QUESTION_TIMEOUT},
        {"a new batch, after the questions time out", false, 500ms},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto gate = std::make_shared<GateShell>(std::set<std::string>{"127.0.0.1"});
        AppHandle h{gate, AppState{}};
        h.state.receive_folder->set(folder.string());
        ReceiverLimits limits;
        limits.question_timeout = row.question_timeout;
        StderrCapture quiet;
        LoopbackReceiver receiver(h, limits);

        std::vector<std::unique_ptr<RawSender>> hostile;
        for (int a = 1; a <= 6; ++a) {
            for (int c = 0; c < 4; ++c) {
                hostile.push_back(std::make_unique<RawSender>(receiver.port(), "127.0.3." + std::to_string(a)));
                hostile.back()->header(header_for("lure.bin", pattern_bytes(10), "hostile"));
            }
        }
        EXPECT_EQ(gate->wait_asked(OPEN_QUESTION_LIMIT), OPEN_QUESTION_LIMIT);

        const std::string session = "honest" + std::to_string(round);
        auto content = pattern_bytes(300000, static_cast<std::uint8_t>(round));
        TransferHeader honest = header_for("honest" + std::to_string(round++) + ".bin", content, session);
        if (row.honest_batch_already_accepted) {
            TransferHeader first = honest;
            first.name = "first.bin";
            first.size = 10;
            first.count = 2;
            first.total = 10 + content.size();
            const std::string key = decision_key("127.0.0.1", session);
            remember_acceptance(*h.state.accept_decisions, "127.0.0.1", key, first, Clock::now());
        } else {
            // The open questions lapse as refusals, their connections close.
            for (auto& s : hostile) EXPECT_FALSE(s->offset().ok());
        }
        // The connections refused while the question slots were full have
        // gone; a seventh address finds room.
        std::string result = "never served";
        for (int attempt = 0; attempt < 100 && !result.empty(); ++attempt) {
            result = deliver_from(receiver.port(), "127.0.0.1", honest, content);
            if (!result.empty()) std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(result, "");
        EXPECT_TRUE(gate->max_in_all() <= static_cast<int>(OPEN_QUESTION_LIMIT));
        EXPECT_EQ(gate->max_per_peer(), 1);
        std::size_t lures = 0;
        for (auto& q : gate->asked()) lures += q.peer != "127.0.0.1";
        EXPECT_EQ(lures, OPEN_QUESTION_LIMIT);
        if (!row.honest_batch_already_accepted) {
            EXPECT_EQ(gate->withdrawn(), OPEN_QUESTION_LIMIT);
            // A question nobody answered is no answer to remember.
            for (auto& [key, answer] : h.state.accept_decisions->snapshot())
                EXPECT_EQ(key.rfind("127.0.0.1:", 0), 0u) << key;
        }
        hostile.clear();
        ASSERT_TRUE(receiver.wait_idle());
        EXPECT_EQ(read_bytes(folder / honest.name), content);
    }
}

// A sender that waits for the receiver's close before its next connection,
// as Ondira's does, is never turned away by the limit per address: the
// receiver gives a connection's place back before it closes it.
TEST_F(BoundedSessionsTest, TheNextConnectionAfterTheCloseFindsItsPlaceFree) {
    // On one core the sender, woken by the close, runs before the receiver's
    // thread has finished: the order that matters here is then the common one.
    OneCore one_core;
    handle.state.auto_accept->set(true);
    ReceiverLimits limits;
    limits.connections_per_peer = 1;
    LoopbackReceiver receiver(handle, limits);
    constexpr int FILES = 300;
    int refused = 0;
    for (int i = 0; i < FILES; ++i) {
        auto content = pattern_bytes(100, static_cast<std::uint8_t>(i));
        RawSender s(receiver.port());
        s.header(header_for("f" + std::to_string(i) + ".bin", content, "one-session"));
        auto offset = s.offset();
        if (!offset) {
            ++refused;
            continue;
        }
        s.data_in_frames(content);
        // The receiver closes once the file is in place.
        std::uint8_t sink[16];
        while (true) {
            auto n = s.socket().recv_some(sink, sizeof sink);
            if (!n || *n == 0) break;
        }
    }
    EXPECT_EQ(refused, 0);
    ASSERT_TRUE(receiver.wait_idle());
    EXPECT_EQ(tree(folder).size(), static_cast<std::size_t>(FILES));
}

// Each row: the first file of a batch is accepted, then a later file comes;
// the later file is asked about again when it goes beyond what the question
// announced.
TEST_F(BoundedSessionsTest, OneAcceptanceCoversOnlyWhatItsQuestionAnnounced) {
    auto small = pattern_bytes(1000, 1);
    auto other = pattern_bytes(1000, 2);
    auto large = pattern_bytes(5000, 3);
    struct Row {
        const char* what;
        std::uint64_t count;
        std::optional<std::uint64_t> total;
        std::vector<std::uint8_t>* second;
        std::chrono::milliseconds lapse;
        std::size_t questions;
    };
    Row rows[] = {
        {"two announced, a second file", 2, 2000, &other, ACCEPTANCE_LAPSE, 1},
        {"one announced, a second file", 1, std::nullopt, &other, ACCEPTANCE_LAPSE, 2},
        {"more bytes than the total", 2, 2000, &large, ACCEPTANCE_LAPSE, 2},
        {"more bytes than announced without a total", 2, std::nullopt, &large, ACCEPTANCE_LAPSE, 2},
        {"after the acceptance lapses", 2, 2000, &other, 0ms, 2},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto fresh = std::make_shared<FakeShell>();
        AppHandle h{fresh, AppState{}};
        const fs::path inbox = folder / std::to_string(round);
        h.state.receive_folder->set(inbox.string());
        ReceiverLimits limits;
        limits.acceptance_lapse = row.lapse;
        LoopbackReceiver receiver(h, limits);
        const std::string session = "batch" + std::to_string(round++);
        TransferHeader first = header_for("first.bin", small, session);
        first.count = row.count;
        first.total = row.total;
        TransferHeader second = header_for("second.bin", *row.second, session);
        second.count = row.count;
        second.total = row.total;
        EXPECT_EQ(deliver_from(receiver.port(), "127.0.0.1", first, small), "");
        EXPECT_EQ(deliver_from(receiver.port(), "127.0.0.1", second, *row.second), "");
        ASSERT_TRUE(receiver.wait_idle());
        EXPECT_EQ(fresh->questions().size(), row.questions);
        EXPECT_EQ(read_bytes(inbox / "second.bin"), *row.second);
    }
}

// One "Accepter" of a one-file batch: the sender's retry of a file that
// broke off is taken without a question, but the same file sent again
// once it arrived is asked about, however often it comes.
TEST_F(BoundedSessionsTest, ACopyOfAFileThatArrivedIsAskedAboutAgain) {
    LoopbackReceiver receiver(handle);
    auto content = pattern_bytes(300000, 4);
    const TransferHeader h = header_for("photo.bin", content, "one");
    {
        RawSender broken(receiver.port());
        broken.header(h);
        ASSERT_TRUE(broken.offset().ok());
        broken.data_in_frames(std::span(content).first(100000));
        broken.close();
    }
    ASSERT_TRUE(receiver.wait_idle());
    EXPECT_EQ(deliver_from(receiver.port(), "127.0.0.1", h, content), "");
    ASSERT_TRUE(receiver.wait_idle());
    EXPECT_EQ(shell->questions().size(), 1u) << "the retry after a break was asked about";
    EXPECT_EQ(read_bytes(folder / "photo.bin"), content);

    shell->answer = false;
    for (int copy = 1; copy <= 3; ++copy) {
        (void)deliver_from(receiver.port(), "127.0.0.1", h, content);
        ASSERT_TRUE(receiver.wait_idle());
    }
    EXPECT_GE(shell->questions().size(), 2u) << "a copy came in without a question";
    EXPECT_EQ(tree(folder), std::vector<std::string>{"photo.bin"});
}

// A peer that trickles its data after the acceptance is cut off by the
// throughput window (here 64 KiB in 600 ms), and its partial stays for a
// resume; a cancellation ends a silent reception without waiting for the
// peer's next frame.
TEST_F(BoundedSessionsTest, ATrickleIsCutOffAndACancelActsAtOnce) {
    handle.state.auto_accept->set(true);
    ReceiverLimits limits;
    limits.throughput_window = 600ms;
    auto content = pattern_bytes(200000, 5);
    StderrCapture err;
    {
        LoopbackReceiver receiver(handle, limits);
        RawSender s(receiver.port());
        s.header(header_for("trickle.bin", content));
        ASSERT_EQ(*s.offset(), 0u);
        const std::string id = shell->wait_incoming(1).at(0)["id"];
        std::size_t at = 0;
        while (shell->wait_final(id, 200ms).empty() && at < 2000) {
            (void)s.data(std::span(content).subspan(at++, 1));
        }
        EXPECT_EQ(shell->wait_final(id), STATUS_FAILED);
        ASSERT_TRUE(receiver.wait_idle());
    }
    {
        LoopbackReceiver receiver(handle);  // the real window: 30 s
        RawSender s(receiver.port());
        s.header(header_for("silent.bin", pattern_bytes(200000, 6)));
        ASSERT_EQ(*s.offset(), 0u);
        const std::string id = shell->wait_incoming(2).at(1)["id"];
        EXPECT_TRUE(cancel_transfer(handle.state, id).ok());
        // Without the shutdown the handler would sit in its read for 30 s.
        EXPECT_EQ(shell->wait_final(id, 20s), STATUS_FAILED);
        ASSERT_TRUE(receiver.wait_idle());
    }
    err.restore();
    EXPECT_EQ(err.count(std::string("[net] receive error: ") + THROUGHPUT_ERROR), 1u) << err.text();
    EXPECT_EQ(err.count(std::string("[net] receive error: ") + RECEIVER_CANCELLED_ERROR), 1u) << err.text();
    const auto kept = tree(folder);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], std::string(PARTIAL_FOLDER) + "/" + hex_digest(content) + "-200000.part");
}

// Files a peer names to look like partials, or headers that would make
// another reception resume from or delete a partial: none succeeds.
TEST_F(BoundedSessionsTest, PeersCannotPlantOrDeletePartials) {
    handle.state.auto_accept->set(true);
    StderrCapture quiet;
    LoopbackReceiver receiver(handle);
    auto victim = pattern_bytes(300000, 6);
    const std::string digest = hex_digest(victim);
    const std::string victim_partial = std::string(PARTIAL_FOLDER) + "/" + digest + "-300000.part";

    {  // an interrupted honest reception keeps its partial
        RawSender s(receiver.port(), "127.0.0.1");
        s.header(header_for("victim.bin", victim));
        ASSERT_EQ(*s.offset(), 0u);
        s.data_in_frames(std::span(victim).first(100000));
        s.close();
        ASSERT_TRUE(receiver.wait_idle());
    }
    ASSERT_EQ(fs::file_size(folder / victim_partial), 100000u);

    auto planted = pattern_bytes(4000, 7);
    struct Row {
        const char* what;
        TransferHeader header;
        std::vector<std::uint8_t> bytes;
        std::uint64_t offset;
    };
    TransferHeader zero = header_for("victim.bin", {});
    zero.sha256 = digest;  // the victim's digest, size 0: fails its check
    TransferHeader nohash = header_for("x.bin", planted);
    nohash.sha256.clear();
    const Row rows[] = {
        {"a file named like an old partial of victim.bin",
         header_for("victim.bin." + digest.substr(0, 16) + ".part", planted), planted, 0},
        {"into the partial folder", header_for(".ondira-partial/" + digest + "-300000.part", planted), planted, 0},
        {"zero size with the victim's digest", zero, {}, 0},
        {"no digest", nohash, planted, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RawSender s(receiver.port(), "127.0.4.1");
        s.header(row.header);
        auto offset = s.offset();
        ASSERT_TRUE(offset.ok()) << offset.error();
        EXPECT_EQ(*offset, row.offset);
        s.data_in_frames(row.bytes);
        s.close();
        ASSERT_TRUE(receiver.wait_idle());
    }
    // The victim's partial is intact and still resumes.
    EXPECT_EQ(read_bytes(folder / victim_partial), std::vector<std::uint8_t>(victim.begin(), victim.begin() + 100000));
    RawSender s(receiver.port(), "127.0.0.1");
    s.header(header_for("victim.bin", victim));
    ASSERT_EQ(*s.offset(), 100000u);
    s.data_in_frames(std::span(victim).subspan(100000));
    s.close();
    ASSERT_TRUE(receiver.wait_idle());
    EXPECT_EQ(read_bytes(folder / "victim.bin"), victim);
    std::vector<std::string> expected = {"victim.bin", "victim.bin." + digest.substr(0, 16) + " (1).part",
                                         digest + "-300000.part", "x.bin"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(folder), expected);
}

// A file the disk cannot hold fails at once, before any byte is sent, and
// nothing is created for it; so does one whose sender leaves before its
// first byte.
TEST_F(BoundedSessionsTest, NothingIsCreatedForAFileThatCannotOrDoesNotArrive) {
    handle.state.auto_accept->set(true);
    StderrCapture err;
    {
        LoopbackReceiver receiver(handle);
        TransferHeader huge = header_for("huge.bin", pattern_bytes(10));
        huge.size = std::uint64_t{1} << 60;
        RawSender s(receiver.port());
        s.header(huge);
        EXPECT_FALSE(s.offset().ok());
        EXPECT_EQ(final_of_reception(*shell, "huge.bin"), STATUS_FAILED);

        RawSender gone(receiver.port());
        gone.header(header_for("gone.bin", pattern_bytes(1000)));
        ASSERT_EQ(*gone.offset(), 0u);
        gone.close();
        EXPECT_EQ(final_of_reception(*shell, "gone.bin"), STATUS_FAILED);
        ASSERT_TRUE(receiver.wait_idle());
    }
    err.restore();
    EXPECT_EQ(err.count(std::string("[net] receive error: ") + NO_ROOM_ERROR), 1u) << err.text();
    EXPECT_TRUE(tree(folder).empty()) << tree(folder).front();
}

}  // namespace
}  // namespace ondira
