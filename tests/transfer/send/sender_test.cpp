#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <set>
#include <string>

#include "store/device_key.h"
#include "store/stats.h"
#include "support/small_disk.h"
#include "transfer/engine_support.h"
#include "transfer/progress/progress.h"
#include "transfer/receive/destination.h"
#include "transfer/receive/partials.h"
#include "transfer/receive/receiver.h"
#include "transfer/send/peer_gate.h"
#include "transfer/send/sender.h"

namespace ondira {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Holds every reception of `shell` at its incoming notice until released.
class HeldReceptions {
public:
    explicit HeldReceptions(FakeShell& shell) : shell_(shell) {
        shell.set_on_event([this](std::string_view name, const nlohmann::ordered_json& payload) {
            if (name != "transfer://incoming") return;
            std::unique_lock<std::mutex> g(m_);
            ++holding_;
            held_names_.insert(payload.value("name", std::string()));
            cv_.notify_all();
            cv_.wait(g, [&] { return released_; });
        });
    }
    ~HeldReceptions() {
        release();
        shell_.set_on_event(nullptr);
    }
    // Until `n` receptions are held at their notice.
    void wait_held(int n) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait_for(g, 20s, [&] { return holding_ >= n; });
    }
    // The names of the receptions held so far.
    std::set<std::string> held_names() {
        std::lock_guard<std::mutex> g(m_);
        return held_names_;
    }
    void release() {
        {
            std::lock_guard<std::mutex> g(m_);
            released_ = true;
        }
        cv_.notify_all();
    }

private:
    FakeShell& shell_;
    std::mutex m_;
    std::set<std::string> held_names_;
    std::condition_variable cv_;
    bool released_ = false;
    int holding_ = 0;
};

// Two instances in one process: `tx` sends to `rx`, which listens on a free
// loopback port and knows it as device "peer".
class SenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        rx.state.receive_folder->set(inbox.string());
        rx.state.auto_accept->set(true);
        tx.state.devices->with([](std::map<std::string, DeviceInfo>& d) {
            DeviceInfo info;
            info.id = "peer";
            info.ip = "127.0.0.1";
            d["peer"] = info;
        });
        fs::create_directories(outbox);
    }

    fs::path make_file(const std::string& name, std::size_t size, std::uint8_t seed = 7) {
        fs::path p = outbox / name;
        fs::create_directories(p.parent_path());
        write_bytes(p, pattern_bytes(size, seed));
        return p;
    }

    Status send(const std::string& id, const fs::path& path, std::optional<std::string> rel = {},
                std::optional<std::string> session = {}, std::uint64_t count = 1) {
        return send_file(tx, SendRequest{id, path.string(), "peer", rel, session, count, std::nullopt},
                         receiver->port());
    }

    TempDir dir;
    ScopedConfigHome config{dir.path()};
    fs::path inbox = dir.path() / "in";
    fs::path outbox = dir.path() / "out";
    std::shared_ptr<FakeShell> rx_shell = std::make_shared<FakeShell>();
    std::shared_ptr<FakeShell> tx_shell = std::make_shared<FakeShell>();
    AppHandle rx = make_handle(rx_shell);
    AppHandle tx = make_handle(tx_shell);
    std::unique_ptr<LoopbackReceiver> receiver = std::make_unique<LoopbackReceiver>(rx);
};

TEST_F(SenderTest, CommandErrorsStartNothing) {
    EXPECT_EQ(send_file(tx, SendRequest{"t", std::nullopt, "peer", {}, {}, 1, std::nullopt}).error(),
              "Chemin de fichier manquant");
    EXPECT_EQ(send_file(tx, SendRequest{"t", "/x", "gone", {}, {}, 1, std::nullopt}).error(), "Appareil introuvable");
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(tx_shell->events().empty());
}

TEST_F(SenderTest, DeliversUnderItsRelativePathAndCountsBothSides) {
    fs::path file = make_file("a.jpg", 300000);
    ASSERT_TRUE(send("job-1", file, "Photos/2024/a.jpg", "S", 2).ok());
    EXPECT_EQ(tx_shell->wait_final("job-1"), "completed");
    auto incoming = rx_shell->wait_incoming(1);
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(incoming[0]["name"], "Photos/2024/a.jpg");
    EXPECT_EQ(rx_shell->wait_final(incoming[0]["id"]), "completed");
    EXPECT_EQ(read_bytes(inbox / "Photos" / "2024" / "a.jpg"), read_bytes(file));
    auto finals = tx_shell->events_of("job-1");
    EXPECT_EQ(finals.back().payload.dump(), to_json(TransferProgress{"job-1", 100, 0, "completed"}).dump());
    Counters c = load_stats();
    EXPECT_EQ(c.received, 300000u);
    EXPECT_EQ(c.sent, 300000u);
}

TEST_F(SenderTest, ConcurrentCompletionsAreAllCounted) {
    constexpr int kFiles = 6;
    std::uint64_t total = 0;
    for (int i = 0; i < kFiles; ++i) {
        std::size_t size = 50000 + 1000 * static_cast<std::size_t>(i);
        total += size;
        ASSERT_TRUE(send("c" + std::to_string(i), make_file("f" + std::to_string(i) + ".bin", size)).ok());
    }
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(tx_shell->wait_final("c" + std::to_string(i)), "completed");
    auto incoming = rx_shell->wait_incoming(kFiles);
    for (auto& n : incoming) EXPECT_EQ(rx_shell->wait_final(n["id"]), "completed");
    ASSERT_TRUE(receiver->wait_idle());
    Counters c = load_stats();
    EXPECT_EQ(c.received, total);
    EXPECT_EQ(c.sent, total);
}

TEST_F(SenderTest, SendsBeyondTheReceiversLimitWaitTheirTurnInsteadOfBeingRefused) {
    // The receivers hold every reception at its incoming notice, so the sends
    // that got a connection stay on it while the test looks.
    HeldReceptions held(*rx_shell);
    constexpr int kFiles = 8;
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back(make_file("b" + std::to_string(i) + ".bin", 100000, static_cast<std::uint8_t>(i)));
    StderrCapture err;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(send("b" + std::to_string(i), files[i], std::nullopt, "S", kFiles).ok());

    const std::string key = "127.0.0.1:" + std::to_string(receiver->port());
    PeerGate& gate = send_peer_gate();
    for (auto end = std::chrono::steady_clock::now() + 20s;
         gate.waiting(key) != kFiles - SEND_CONNECTIONS_PER_PEER && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(gate.inside(key), SEND_CONNECTIONS_PER_PEER);
    EXPECT_EQ(gate.waiting(key), kFiles - SEND_CONNECTIONS_PER_PEER);
    // One still waiting is cancelled: it never reaches the receiver. The
    // sends reach the gate in any order, so it is one the receiver holds no
    // reception of.
    held.wait_held(SEND_CONNECTIONS_PER_PEER);
    const std::set<std::string> inside = held.held_names();
    std::string waiting;
    for (int i = kFiles - 1; i >= 0 && waiting.empty(); --i)
        if (!inside.count("b" + std::to_string(i) + ".bin")) waiting = "b" + std::to_string(i);
    ASSERT_FALSE(waiting.empty());
    EXPECT_TRUE(cancel_transfer(tx.state, waiting).ok());
    held.release();

    for (int i = 0; i < kFiles; ++i) {
        if ("b" + std::to_string(i) == waiting) continue;
        EXPECT_EQ(tx_shell->wait_final("b" + std::to_string(i)), "completed") << i;
    }
    for (auto& n : rx_shell->wait_incoming(kFiles - 1)) EXPECT_EQ(rx_shell->wait_final(n["id"]), "completed");
    ASSERT_TRUE(receiver->wait_idle());
    err.restore();
    EXPECT_EQ(err.count("[net] send attempt "), 0u) << err.text();
    EXPECT_TRUE(tx_shell->events_of(waiting).empty());
    EXPECT_EQ(rx_shell->wait_incoming(kFiles - 1).size(), std::size_t{kFiles - 1});
    EXPECT_FALSE(fs::exists(inbox / (waiting + ".bin")));
    EXPECT_EQ(gate.inside(key), 0u);
}

TEST_F(SenderTest, ResumesFromTheReceiversPartialAndSkipsDataWhenItIsWhole) {
    fs::path file = make_file("r.bin", 500000);
    auto content = read_bytes(file);
    const std::string digest = hex_digest(content);
    fs::create_directories(inbox);
    write_bytes(partial_path(inbox / "r.bin", digest), {content.begin(), content.begin() + 100000});
    fs::path whole = make_file("w.bin", 70000, 3);
    write_bytes(partial_path(inbox / "w.bin", hex_digest(read_bytes(whole))), read_bytes(whole));

    ASSERT_TRUE(send("resume", file).ok());
    ASSERT_TRUE(send("whole", whole).ok());
    EXPECT_EQ(tx_shell->wait_final("resume"), "completed");
    EXPECT_EQ(tx_shell->wait_final("whole"), "completed");
    for (auto& e : tx_shell->events_of("resume")) {
        if (e.payload["status"] == "transferring") {
            EXPECT_GE(e.payload["progress"].get<double>(), 20.0);
        }
    }
    EXPECT_EQ(tx_shell->events_of("whole").size(), 1u);  // no data, straight to completed
    for (auto& n : rx_shell->wait_incoming(2)) EXPECT_EQ(rx_shell->wait_final(n["id"]), "completed");
    EXPECT_EQ(read_bytes(inbox / "r.bin"), content);
    EXPECT_EQ(read_bytes(inbox / "w.bin"), read_bytes(whole));
    EXPECT_EQ(tree(inbox), (std::vector<std::string>{"r.bin", "w.bin"}));
}

// A refusal ends the send at its first answer, session or not: retrying it
// would ask the receiving user again after they said no. What the network
// did wrong (nobody listening) still costs three attempts.
TEST_F(SenderTest, ARefusalIsAskedOnceAndOnlyNetworkFailuresAreRetried) {
    rx.state.auto_accept->set(false);
    rx_shell->answer = false;
    fs::path file = make_file("no.txt", 1000);
    StderrCapture err;
    // Independent sends run side by side; the two that reach the question
    // one after the other, as one peer has at most one question open at a
    // time.
    ASSERT_TRUE(send("with-session", file, std::nullopt, "S").ok());
    EXPECT_EQ(tx_shell->wait_final("with-session"), "failed");
    ASSERT_TRUE(send("without-session", file).ok());
    tx.state.devices->with([](std::map<std::string, DeviceInfo>& d) {
        d["closed"] = DeviceInfo{};
        d["closed"].ip = "127.0.0.1";
    });
    auto unused = listen_tcp("127.0.0.1", 0, 1);  // bound, never listened to by anyone
    ASSERT_TRUE(unused.ok());
    std::uint16_t dead_port = unused->local_port();
    unused->close();
    ASSERT_TRUE(
        send_file(tx, SendRequest{"unreachable", file.string(), "closed", {}, {}, 1, std::nullopt}, dead_port).ok());
    ASSERT_TRUE(send_file(tx, SendRequest{"unreadable", (outbox / "missing").string(), "peer", {}, {}, 1, std::nullopt},
                          receiver->port())
                    .ok());

    const std::pair<const char*, const char*> reasons[] = {{"with-session", "refused"},
                                                           {"without-session", "refused"},
                                                           {"unreachable", "unreachable"},
                                                           {"unreadable", "not_found"}};
    for (const auto& [id, reason] : reasons) {
        EXPECT_EQ(tx_shell->wait_final(id), "failed") << id;
        auto events = tx_shell->events_of(id);
        ASSERT_EQ(events.size(), 1u) << id;
        TransferProgress failed{id, 0, 0, "failed", std::string(reason)};
        EXPECT_EQ(events[0].payload.dump(), to_json(failed).dump());
    }
    ASSERT_TRUE(receiver->wait_idle());
    err.restore();
    EXPECT_EQ(err.count(std::string("[net] send attempt 1 failed: ") + OFFSET_MISSING_ERROR), 2u) << err.text();
    EXPECT_EQ(err.count("[net] send attempt "), 5u) << err.text();  // 1 + 1 refused, 3 unreachable
    EXPECT_EQ(err.count("[net] hash error: "), 1u) << err.text();
    EXPECT_EQ(rx_shell->questions().size(), 2u);  // one per send
    EXPECT_TRUE(rx_shell->events().empty());
    EXPECT_FALSE(fs::exists(inbox));
}

// The receiver's disk fills up once the data flows: the sender hears it as
// such from the receiver's notice, and does not try again into a disk that
// is still full (nor into another question).
TEST_F(SenderTest, AReceiverWhoseDiskFillsUpIsHeardAndNotRetried) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts a small tmpfs";
    testing::SmallDisk small_disk(inbox, "1m");
    ASSERT_TRUE(small_disk.ok());
    fs::path file = make_file("grand.bin", 600000);
    StderrCapture err;
    {
        HeldReceptions held(*rx_shell);  // after the offset, before the data is stored
        ASSERT_TRUE(send("full", file).ok());
        held.wait_held(1);
        write_bytes(inbox / "autre.bin", std::vector<std::uint8_t>(700000, 1));
    }
    EXPECT_EQ(tx_shell->wait_final("full"), "failed");
    EXPECT_EQ(tx_shell->events_of("full").back().payload.value("reason", ""), "no_space");
    ASSERT_TRUE(receiver->wait_idle());
    err.restore();
    EXPECT_EQ(err.count("[net] send attempt "), 1u) << err.text();
    EXPECT_EQ(rx_shell->wait_incoming(1).size(), 1u);
}

// While the receiving user decides, the sender says it waits (the data has
// not moved); the data's own reports follow as before.
TEST_F(SenderTest, AnAnswerThatTakesAMomentIsAwaitedAsSuch) {
    rx.state.auto_accept->set(false);
    rx_shell->answer_after_ms = 800;
    fs::path file = make_file("a.bin", 1000);
    ASSERT_TRUE(send("slow", file).ok());
    EXPECT_EQ(tx_shell->wait_final("slow"), "completed");
    auto events = tx_shell->events_of("slow");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.dump(),
              R"({"id":"slow","progress":0.0,"speed":0.0,"status":"transferring","phase":"waiting"})");
}

TEST_F(SenderTest, CancellingWhileStreamingEndsSilentlyAndTheReceiverKeepsItsPartial) {
    // The receiver is held at its incoming notice while the sender fills the
    // socket buffers, so the cancellation surely lands mid-stream.
    fs::path file = make_file("big.bin", 32 << 20);
    HeldReceptions held(*rx_shell);
    ASSERT_TRUE(send("stop-me", file).ok());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(cancel_transfer(tx.state, "stop-me").ok());
    held.release();
    auto incoming = rx_shell->wait_incoming(1);
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(rx_shell->wait_final(incoming[0]["id"]), "failed");
    ASSERT_TRUE(receiver->wait_idle());
    std::this_thread::sleep_for(200ms);
    for (auto& e : tx_shell->events_of("stop-me")) EXPECT_EQ(e.payload["status"], "transferring");
    EXPECT_TRUE(is_cancelled(tx.state, "stop-me"));  // a cancelled worker leaves its id

    const fs::path partial =
        inbox / PARTIAL_FOLDER / (hex_digest(read_bytes(file)) + "-" + std::to_string(32 << 20) + ".part");
    ASSERT_TRUE(fs::exists(partial));
    const auto kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, std::uintmax_t{32} << 20);

    // The same id sent again runs normally and resumes from the partial.
    rx_shell->set_on_event(nullptr);
    ASSERT_TRUE(send("stop-me", file).ok());
    EXPECT_EQ(tx_shell->wait_final("stop-me"), "completed");
    EXPECT_EQ(rx_shell->wait_final(rx_shell->wait_incoming(2).at(1)["id"]), "completed");
    EXPECT_EQ(read_bytes(inbox / "big.bin"), read_bytes(file));
    EXPECT_EQ(tree(inbox), std::vector<std::string>{"big.bin"});
}

TEST_F(SenderTest, CancellingWhileHashingStopsBeforeConnecting) {
    // A pipe stands for a file that is slow to hash: the worker is surely
    // hashing once the writing end opens, and hashing lasts as long as the
    // test keeps writing.
    const fs::path slow = outbox / "slow.bin";
    ASSERT_EQ(::mkfifo(slow.c_str(), 0600), 0);
    auto* previous_sigpipe = std::signal(SIGPIPE, SIG_IGN);  // a closed pipe must fail a write, not kill us
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        (void)send_file_worker(tx, SendRequest{"hashing", slow.string(), "peer", {}, {}, 1, {}}, "127.0.0.1",
                               receiver->port());
        ended = true;
    });
    int writer = ::open(slow.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const auto piece = pattern_bytes(CHUNK_SIZE);
    ASSERT_GT(::write(writer, piece.data(), 1000), 0);
    ASSERT_TRUE(cancel_transfer(tx.state, "hashing").ok());
    // The worker notices between two pieces and closes the file: writing then
    // fails. One that hashes on would take all 64 MiB.
    bool hashing_stopped = false;
    for (int i = 0; i < 1024 && !hashing_stopped; ++i)
        hashing_stopped = ::write(writer, piece.data(), piece.size()) < 0 && errno == EPIPE;
    ::close(writer);
    EXPECT_TRUE(hashing_stopped);

    // A worker that goes on opens the file again for its first attempt; a
    // writer can open the pipe only then.
    bool opened_again = false;
    for (auto give_up = std::chrono::steady_clock::now() + 20s;
         !ended && !opened_again && std::chrono::steady_clock::now() < give_up;) {
        int probe = ::open(slow.c_str(), O_WRONLY | O_NONBLOCK);
        opened_again = probe >= 0;
        if (probe >= 0) ::close(probe);
        std::this_thread::sleep_for(2ms);
    }
    worker.join();
    std::signal(SIGPIPE, previous_sigpipe);
    EXPECT_FALSE(opened_again) << "the worker went on to send";
    ASSERT_TRUE(receiver->wait_idle());
    EXPECT_TRUE(rx_shell->events().empty());
    EXPECT_TRUE(rx_shell->questions().empty());
    EXPECT_TRUE(tx_shell->events().empty());  // the page stopped following it when it cancelled
}

TEST_F(SenderTest, CancellingOnTheReceivingSideMakesTheSenderRetryAsANewReception) {
    fs::path file = make_file("again.bin", 32 << 20);
    std::atomic<int> notices{0};
    rx_shell->set_on_event([&](std::string_view name, const nlohmann::ordered_json& payload) {
        // The first reception is cancelled as soon as it is announced.
        if (name == "transfer://incoming" && notices.fetch_add(1) == 0)
            (void)cancel_transfer(rx.state, payload["id"].get<std::string>());
    });
    StderrCapture err;
    ASSERT_TRUE(send("retry", file).ok());
    EXPECT_EQ(tx_shell->wait_final("retry", 60s), "completed");
    auto incoming = rx_shell->wait_incoming(2);
    ASSERT_EQ(incoming.size(), 2u);
    EXPECT_NE(incoming[0]["id"], incoming[1]["id"]);
    EXPECT_EQ(rx_shell->wait_final(incoming[0]["id"]), "failed");
    EXPECT_EQ(rx_shell->wait_final(incoming[1]["id"]), "completed");
    ASSERT_TRUE(receiver->wait_idle());
    err.restore();
    EXPECT_EQ(err.count("[net] send attempt 1 failed: "), 1u) << err.text();
    EXPECT_EQ(err.count(std::string("[net] receive error: ") + RECEIVER_CANCELLED_ERROR), 1u);
    EXPECT_EQ(read_bytes(inbox / "again.bin"), read_bytes(file));
    EXPECT_EQ(tree(inbox), std::vector<std::string>{"again.bin"});
    EXPECT_TRUE(rx.state.cancelled->snapshot().empty());
}

TEST_F(SenderTest, APinnedSendDeliversOnlyToTheDeviceThatProvesTheExpectedKey) {
    // Distinct in byte 1: X25519 clears the low bits of byte 0.
    auto own = device_key_from_private(std::array<std::uint8_t, 32>{0, 1});
    auto peer = device_key_from_private(std::array<std::uint8_t, 32>{0, 2});
    auto other = device_key_from_private(std::array<std::uint8_t, 32>{0, 3});
    ASSERT_NE(peer->public_key, other->public_key);
    tx.state.device_key->set(own);
    rx.state.device_key->set(peer);
    struct Case {
        const char* what;
        int announced;
        std::optional<PublicKey> expected;
        const char* error;  // nullptr: delivered
    };
    const Case cases[] = {
        {"version 2, no expectation", 2, std::nullopt, nullptr},
        {"version 2, the expected key", 2, peer->public_key, nullptr},
        {"another key", 2, other->public_key, PEER_KEY_MISMATCH_ERROR},
        {"a device that announced version 1 only", 1, peer->public_key, PEER_UNPROVEN_ERROR},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "pinned-" + std::to_string(++n) + ".bin";
        fs::path file = make_file(name, 5000, static_cast<std::uint8_t>(n));
        SendRequest request{name, file.string(), "peer", {}, {}, 1, {}};
        request.peer_protocol = c.announced;
        request.expected_peer_key = c.expected;
        Status sent = send_file_worker(tx, request, "127.0.0.1", receiver->port());
        if (c.error) {
            ASSERT_FALSE(sent.ok());
            EXPECT_EQ(sent.error(), c.error);
            EXPECT_FALSE(fs::exists(inbox / name));
            continue;
        }
        ASSERT_TRUE(sent.ok()) << sent.error();
        EXPECT_EQ(final_of_reception(*rx_shell, name), "completed");
        EXPECT_EQ(read_bytes(inbox / name), read_bytes(file));
    }
    // Refused before any header: the receiver never announced a reception
    // other than the delivered ones.
    EXPECT_EQ(rx_shell->wait_incoming(2).size(), 2u);
}

TEST(AnnouncedName, IsTheLastComponentAsUtf8) {
    EXPECT_EQ(announced_name("/home/u/photo.jpg"), "photo.jpg");
    EXPECT_EQ(announced_name("/home/u/"), "file.bin");
    EXPECT_EQ(announced_name(""), "file.bin");
    EXPECT_EQ(announced_name("/tmp/caf\xC3\xA9.txt"), "caf\xC3\xA9.txt");
    EXPECT_EQ(announced_name("/tmp/a\xFF"
                             "b.txt"),
              "a\xEF\xBF\xBD"
              "b.txt");
}

}  // namespace
}  // namespace ondira
