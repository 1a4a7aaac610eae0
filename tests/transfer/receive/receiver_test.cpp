#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "store/stats.h"
#include "support/small_disk.h"
#include "transfer/channel/header_limits.h"
#include "transfer/engine_support.h"
#include "transfer/progress/progress.h"
#include "transfer/receive/destination.h"
#include "transfer/receive/partials.h"
#include "transfer/receive/receiver.h"

namespace ondira {
namespace {

using namespace test;
namespace fs = std::filesystem;

class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle.state.receive_folder->set(folder.string());
        handle.state.auto_accept->set(true);
    }

    // One whole session by hand; returns the handler's error text ("" = success).
    std::string deliver(const TransferHeader& h, const std::vector<std::uint8_t>& content) {
        OneConnection conn(handle);
        RawSender s(conn.port());
        s.header(h);
        auto offset = s.offset();
        EXPECT_TRUE(offset.ok()) << offset.error();
        if (offset && *offset < content.size())
            s.data_in_frames(std::span(content).subspan(static_cast<std::size_t>(*offset)));
        s.close();
        conn.finish();
        return conn.error();
    }

    TempDir dir;
    ScopedConfigHome config{dir.path()};
    fs::path folder = dir.path() / "in";
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    AppHandle handle = make_handle(shell);
};

TEST_F(ReceiverTest, ReceivesVerifiesAndAnnouncesAFile) {
    auto content = pattern_bytes(200000);
    TransferHeader h = header_for("doc.pdf", content);
    h.session = "S";
    EXPECT_EQ(deliver(h, content), "");

    EXPECT_EQ(read_bytes(folder / "doc.pdf"), content);
    EXPECT_EQ(tree(folder), std::vector<std::string>{"doc.pdf"});
    auto events = shell->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().name, "transfer://incoming");
    const auto& notice = events.front().payload;
    const std::string id = notice["id"];
    EXPECT_TRUE(
        std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(notice.dump(), nlohmann::ordered_json({{"id", id},
                                                     {"name", "doc.pdf"},
                                                     {"size", 200000},
                                                     {"from", "127.0.0.1"},
                                                     {"path", (folder / "doc.pdf").string()},
                                                     {"session", "S"},
                                                     {"count", 1}})
                                 .dump());
    EXPECT_EQ(events.back().payload.dump(), to_json(TransferProgress{id, 100, 0, "completed"}).dump());
    for (auto& e : events) EXPECT_EQ(e.payload["id"], id);
    EXPECT_TRUE(handle.state.reserved_paths->snapshot().empty());
    EXPECT_TRUE(handle.state.cancelled->snapshot().empty());
    EXPECT_EQ(load_stats().received, 200000u);
}

// The announced name is only reserved among receptions; a file made there
// by someone else meanwhile sends ours to another free name, and the page
// must learn that name before the completion, or it would show (and open)
// the other file.
TEST_F(ReceiverTest, ANameTakenDuringTheReceptionIsAnnouncedAgainBeforeCompletion) {
    shell->set_on_event([](std::string_view name, const nlohmann::ordered_json& payload) {
        if (name == "transfer://incoming" && payload["name"] == "sub/doc.pdf")
            std::ofstream(payload["path"].get<std::string>()) << "not ours";
    });
    auto content = pattern_bytes(5000);
    EXPECT_EQ(deliver(header_for("sub/doc.pdf", content), content), "");

    EXPECT_EQ(read_bytes(folder / "sub" / "doc.pdf").size(), 8u);  // left alone
    auto events = shell->events();
    ASSERT_GE(events.size(), 3u) << ::testing::PrintToString(tree(folder)) << events.front().payload.dump();
    const auto& again = events[events.size() - 2];
    ASSERT_EQ(again.name, "transfer://incoming");
    EXPECT_EQ(again.payload["id"], events.front().payload["id"]);
    const std::string final_path = again.payload["path"];
    EXPECT_NE(final_path, (folder / "sub" / "doc.pdf").string());
    EXPECT_EQ(fs::path(final_path).parent_path(), folder / "sub");
    EXPECT_EQ(again.payload["name"], "sub/" + fs::path(final_path).filename().string());
    EXPECT_EQ(read_bytes(final_path), content);
    EXPECT_EQ(events.back().payload["status"], "completed");
}

TEST_F(ReceiverTest, HostileNamesLandInsideTheReceiveFolder) {
    struct Case {
        std::string name;
        std::string lands_as;
    };
    const Case cases[] = {
        {"../../evil.txt", "evil.txt"},
        {"C:\\Windows\\x.dll", "Windows/x.dll"},
        {"C:x.dll", "received.bin"},
        {"", "received.bin"},
        {"/", "received.bin"},
        {".", "received.bin"},
        {"/etc/cron.d/job", "etc/cron.d/job"},
        {"Photos/2024/a.jpg", "Photos/2024/a.jpg"},
        {"Docs\\..\\..\\notes.txt", "Docs/notes.txt"},
        {std::string("bad\0name/ok.txt", 15), "ok.txt"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path into = folder / std::to_string(n++);
        handle.state.receive_folder->set(into.string());
        auto content = pattern_bytes(1000, static_cast<std::uint8_t>(n));
        EXPECT_EQ(deliver(header_for(c.name, content), content), "") << c.name;
        EXPECT_EQ(read_bytes(into / c.lands_as), content) << c.name;
        auto incoming = shell->wait_incoming(static_cast<std::size_t>(n));
        ASSERT_EQ(incoming.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(incoming.back()["name"], c.name);
        EXPECT_EQ(incoming.back()["path"], (into / c.lands_as).string());
    }
    // Nothing was written beside the receive folder.
    for (auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path() == folder || entry.path().filename() == "config" || entry.path().filename() == "home")
            << entry.path();
}

// Each header is refused before the user is asked and before anything
// reaches the disk; a partial planted under the name an upper-case digest
// would have had in earlier versions is not touched either.
TEST_F(ReceiverTest, HostileHeadersAreRefusedBeforeAnyQuestion) {
    const std::string digest = hex_digest(pattern_bytes(3));
    std::string upper = digest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto with = [](const std::string& name, const std::string& sha256) {
        return nlohmann::json({{"name", name}, {"size", 3}, {"sha256", sha256}, {"session", "S"}}).dump();
    };
    std::string deep;
    for (int i = 0; i < 65; ++i) deep += "d/";
    struct Case {
        const char* what;
        std::string header;
        const char* error;
    };
    const Case cases[] = {
        {"digest climbing out", with("x.txt", "/../../../../x"), DIGEST_TEXT_ERROR},
        {"digest of 63 digits", with("x.txt", digest.substr(0, 63)), DIGEST_TEXT_ERROR},
        {"digest in upper case", with("u.bin", upper), DIGEST_TEXT_ERROR},
        {"digest of 16 digits", with("x.txt", digest.substr(0, 16)), DIGEST_TEXT_ERROR},
        {"name of 300 KB", with(std::string(300000, 'n'), digest), FRAME_SIZE_ERROR},
        {"name of 200 KB", with(std::string(200000, 'n'), digest), NAME_TOO_LONG_ERROR},
        {"65 folders deep", with(deep + "x.txt", digest), NAME_TOO_DEEP_ERROR},
        {"segment of 256 bytes", with("a/" + std::string(256, 's'), digest), SEGMENT_TOO_LONG_ERROR},
    };
    handle.state.auto_accept->set(false);
    fs::create_directories(folder);
    const fs::path planted = folder / ("u.bin." + upper.substr(0, 16) + ".part");
    write_bytes(planted, {1, 2, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture err;
        {
            LoopbackReceiver receiver(handle);
            RawSender s(receiver.port());
            s.header(c.header);
            // Closed without an offset (reset when the frame was left unread).
            ASSERT_FALSE(s.offset().ok());
            ASSERT_TRUE(receiver.wait_idle());
        }
        err.restore();
        EXPECT_EQ(err.count(std::string("[net] receive error: ") + c.error), 1u) << err.text();
    }
    EXPECT_TRUE(shell->events().empty());
    EXPECT_TRUE(shell->questions().empty());
    EXPECT_EQ(tree(folder), std::vector<std::string>{planted.filename().string()});
    EXPECT_EQ(tree(dir.path()),
              (std::vector<std::string>{"config", "home", "in", "in/" + planted.filename().string()}));
}

// A file or a batch the disk cannot hold is not put to the user: the sender
// hears why in place of the offset, the page hears of it with the same
// reason, and nothing is made for it.
TEST_F(ReceiverTest, WhatTheDiskCannotHoldIsRefusedWithItsReasonBeforeAnyQuestion) {
    handle.state.auto_accept->set(false);
    const std::uint64_t huge = std::uint64_t{1} << 62;
    auto content = pattern_bytes(10);
    TransferHeader file = header_for("huge.bin", content);
    file.size = huge;
    TransferHeader batch = header_for("first.bin", content);
    batch.session = "S";
    batch.count = 3;
    batch.total = huge;
    for (const TransferHeader& h : {file, batch}) {
        SCOPED_TRACE(h.name);
        OneConnection conn(handle);
        RawSender s(conn.port());
        s.header(h);
        auto offset = s.offset();
        EXPECT_EQ(offset.error_code(), ErrorCode::no_space) << offset.error();
        s.close();
        conn.finish();
        EXPECT_EQ(final_of_reception(*shell, h.name), STATUS_FAILED);
    }
    EXPECT_TRUE(shell->questions().empty());
    std::size_t reasons = 0;
    for (auto& e : shell->events())
        if (e.name == "transfer://progress") reasons += e.payload.value("reason", "") == "no_space";
    EXPECT_EQ(reasons, 2u);
    EXPECT_FALSE(fs::exists(folder));
}

// The disk fills up while the file arrives: the sender is told so in a
// notice it can read before the connection closes, and the partial, which
// could never grow, does not stay to take the room a later file needs. A
// small file is written by the reading thread, a large one by its helper.
TEST_F(ReceiverTest, ADiskThatFillsUpMidFileTellsTheSenderAndLeavesNoPartial) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounts a small tmpfs";
    struct Case {
        const char* name;
        const char* disk;
        std::size_t size;
        std::size_t other;  // what someone else writes meanwhile
    };
    const Case cases[] = {
        {"grand.bin", "1m", 600000, 700000},
        {"énorme.bin", "3m", 2400000, 1400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SmallDisk small_disk(folder, c.disk);
        ASSERT_TRUE(small_disk.ok());
        auto content = pattern_bytes(c.size, 3);
        OneConnection conn(handle);
        RawSender s(conn.port());
        s.header(header_for(c.name, content));
        ASSERT_EQ(*s.offset(), 0u);
        // Someone else takes the room between the answer and the data.
        write_bytes(folder / "autre.bin", pattern_bytes(c.other, 4));
        for (std::size_t at = 0; at < content.size(); at += CHUNK_SIZE) {
            if (!s.data(std::span(content).subspan(at, std::min(CHUNK_SIZE, content.size() - at)))) break;
        }
        auto notice = s.notice();
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->reason, ErrorCode::no_space);
        s.close();
        conn.finish();
        EXPECT_EQ(final_of_reception(*shell, c.name), STATUS_FAILED);
        std::string reason;
        for (auto& e : shell->events())
            if (e.name == "transfer://progress" && e.payload["status"] == "failed")
                reason = e.payload.value("reason", "");
        EXPECT_EQ(reason, "no_space");
        EXPECT_EQ(tree(folder), (std::vector<std::string>{"autre.bin"}));
    }
}

TEST_F(ReceiverTest, ResumesFromAPartialAndCountsOnlyNewBytesInItsSpeed) {
    // Most of the file is already there, so counting the resumed bytes in the
    // speed would overstate it five times or more: far beyond the margin
    // below, which absorbs the receiver starting its clock late on a busy
    // machine.
    constexpr std::size_t SIZE = 5000, RESUMED = 4000, FRAME = 100, FRAMES = 10;
    auto content = pattern_bytes(SIZE);
    TransferHeader h = header_for("r.bin", content);
    fs::create_directories(folder);
    write_bytes(partial_path(folder / "r.bin", h.sha256), {content.begin(), content.begin() + RESUMED});

    OneConnection conn(handle);
    RawSender s(conn.port());
    s.header(h);
    auto offset = s.offset();
    ASSERT_TRUE(offset.ok()) << offset.error();
    ASSERT_EQ(*offset, RESUMED);

    // Frames 40 ms apart, so the 120 ms pacing lets a few "transferring"
    // events through. sent_at[k] is when frame k had not yet left, so the
    // receiver held RESUMED + FRAME * k bytes only after it.
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    std::vector<clock::time_point> sent_at(FRAMES + 1, t0);
    for (std::size_t k = 1; k <= FRAMES; ++k) {
        std::this_thread::sleep_for(40ms);
        sent_at[k] = clock::now();
        ASSERT_TRUE(s.data(std::span(content).subspan(RESUMED + FRAME * (k - 1), FRAME)).ok());
    }
    s.close();
    ASSERT_TRUE(conn.finish()) << conn.error();
    EXPECT_EQ(read_bytes(folder / "r.bin"), content);

    std::vector<nlohmann::ordered_json> moving;
    for (auto& e : shell->events())
        if (e.name == "transfer://progress" && e.payload["status"] == "transferring") moving.push_back(e.payload);
    ASSERT_FALSE(moving.empty());
    EXPECT_GE(moving.front()["progress"].get<double>(), 80.0);
    for (auto& p : moving) {
        double received = p["progress"].get<double>() * SIZE / 100;
        int k = static_cast<int>(std::lround((received - RESUMED) / FRAME));
        ASSERT_GE(k, 1);
        double new_bytes = received - RESUMED;
        double at_least = std::chrono::duration<double>(sent_at[k] - t0).count();
        // With only new bytes the speed is at most new_bytes / at_least, plus
        // what a late start of the receiver's clock adds; with the resumed
        // bytes it is (RESUMED + new_bytes) / elapsed, five times that.
        EXPECT_LE(p["speed"].get<double>() * 1e6, new_bytes / at_least * 2.5) << p.dump();
    }
}

TEST_F(ReceiverTest, APartialLongerThanTheSizeIsCutToIt) {
    auto content = pattern_bytes(5000);
    auto longer = content;
    longer.resize(6000, 0xEE);
    fs::create_directories(folder);
    {  // with a digest: verified over exactly the announced bytes
        TransferHeader h = header_for("long.bin", content);
        write_bytes(partial_path(folder / "long.bin", h.sha256), longer);
        EXPECT_EQ(deliver(h, content), "");
        EXPECT_EQ(read_bytes(folder / "long.bin"), content);
    }
    {  // without a digest nothing could check a resume: none happens, and
        // an earlier version's partial of that name is left alone
        TransferHeader h = header_for("nohash.bin", content);
        h.sha256.clear();
        write_bytes(folder / "nohash.bin.nohash.part", longer);
        EXPECT_EQ(deliver(h, content), "");
        EXPECT_EQ(read_bytes(folder / "nohash.bin"), content);
        EXPECT_EQ(read_bytes(folder / "nohash.bin.nohash.part"), longer);
    }
    {  // a frame running past the size stores only what was announced
        TransferHeader h{"over.bin", 100, "", std::nullopt, 1, std::nullopt};
        OneConnection conn(handle);
        RawSender s(conn.port());
        s.header(h);
        ASSERT_EQ(*s.offset(), 0u);
        ASSERT_TRUE(s.data(std::span(content).first(150)).ok());
        s.close();
        EXPECT_TRUE(conn.finish()) << conn.error();
        EXPECT_EQ(read_bytes(folder / "over.bin"), std::vector<std::uint8_t>(content.begin(), content.begin() + 100));
    }
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"long.bin", "nohash.bin", "nohash.bin.nohash.part", "over.bin"}));
}

TEST_F(ReceiverTest, InterruptedReceptionKeepsItsPartialAndCorruptionDeletesIt) {
    auto content = pattern_bytes(300000);
    TransferHeader h = header_for("i.bin", content);
    const fs::path partial = folder / PARTIAL_FOLDER / (h.sha256 + "-300000.part");
    {
        OneConnection conn(handle);
        RawSender s(conn.port());
        s.header(h);
        ASSERT_EQ(*s.offset(), 0u);
        s.data_in_frames(std::span(content).first(2000));
        s.close();
        EXPECT_EQ(conn.error(), SENDER_INTERRUPTED_ERROR);
    }
    EXPECT_EQ(fs::file_size(partial), 2000u);
    EXPECT_FALSE(fs::exists(folder / "i.bin"));
    {  // the same file again resumes, but the rest is not what was announced
        auto damaged = content;
        damaged[100000] ^= 1;
        OneConnection conn(handle);
        RawSender s(conn.port());
        s.header(h);
        ASSERT_EQ(*s.offset(), 2000u);
        s.data_in_frames(std::span(damaged).subspan(2000));
        s.close();
        EXPECT_EQ(conn.error(), INTEGRITY_ERROR);
    }
    EXPECT_TRUE(tree(folder).empty());
    auto events = shell->events();
    std::vector<std::string> finals;
    for (auto& e : events)
        if (e.name == "transfer://progress" && e.payload["status"] != "transferring")
            finals.push_back(e.payload.dump());
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(shell->wait_incoming(2).size(), 2u);
    for (auto& f : finals) EXPECT_NE(f.find(R"("progress":0.0,"speed":0.0,"status":"failed")"), std::string::npos);
    EXPECT_TRUE(handle.state.reserved_paths->snapshot().empty());
}

TEST_F(ReceiverTest, CancellingOnThisSideStopsBeforeTheNextFrameAndDeletesThePartial) {
    auto content = pattern_bytes(1 << 20);
    TransferHeader h = header_for("c.bin", content);
    OneConnection conn(handle);
    RawSender s(conn.port());
    s.header(h);
    ASSERT_EQ(*s.offset(), 0u);
    const std::string id = shell->wait_incoming(1).at(0)["id"];
    EXPECT_TRUE(cancel_transfer(handle.state, id).ok());
    for (int i = 0; i < 3; ++i) (void)s.data(std::span(content).subspan(i * 1000, 1000));
    EXPECT_EQ(conn.error(), RECEIVER_CANCELLED_ERROR);
    s.close();
    EXPECT_TRUE(tree(folder).empty());
    EXPECT_EQ(shell->wait_final(id), "failed");
    EXPECT_FALSE(is_cancelled(handle.state, id));
}

TEST_F(ReceiverTest, RefusalAndAcceptanceAreRememberedPerPeerAndSession) {
    handle.state.auto_accept->set(false);
    auto content = pattern_bytes(10);
    auto attempt = [&](std::optional<std::string> session, const std::string& name) {
        TransferHeader h = header_for(name, content);
        h.session = std::move(session);
        h.count = 4;
        OneConnection conn(handle);
        RawSender s(conn.port());
        s.header(h);
        auto offset = s.offset();
        if (offset) s.data_in_frames(content);
        s.close();
        EXPECT_TRUE(conn.finish()) << conn.error();  // a refusal is no error
        return offset.ok() ? std::string("accepted") : offset.error();
    };
    shell->answer = false;
    EXPECT_EQ(attempt("S1", "a.txt"), OFFSET_MISSING_ERROR);
    EXPECT_EQ(attempt("S1", "b.txt"), OFFSET_MISSING_ERROR);
    EXPECT_EQ(shell->questions().size(), 1u);
    EXPECT_TRUE(shell->events().empty());
    EXPECT_FALSE(fs::exists(folder));

    shell->answer = true;
    EXPECT_EQ(attempt("S1", "c.txt"), OFFSET_MISSING_ERROR);  // still refused, not asked
    EXPECT_EQ(attempt("S2", "d.txt"), "accepted");
    shell->answer = false;
    EXPECT_EQ(attempt("S2", "e.txt"), "accepted");  // remembered yes
    EXPECT_EQ(attempt(std::nullopt, "f.txt"), OFFSET_MISSING_ERROR);
    EXPECT_EQ(attempt(std::nullopt, "g.txt"), OFFSET_MISSING_ERROR);

    auto qs = shell->questions();
    ASSERT_EQ(qs.size(), 4u);  // S1 once, S2 once, and each file without a session
    EXPECT_EQ(qs[0].peer, "127.0.0.1");
    EXPECT_EQ(qs[0].name, "a.txt");
    EXPECT_EQ(qs[0].count, 4u);
    EXPECT_EQ(qs[0].message,
              "127.0.0.1 souhaite envoyer :\n\n4 fichiers (dont « a.txt »)\n\n"
              "Expéditeur non vérifié : son identité n'a pas été prouvée.\n\nAccepter la réception ?");
    EXPECT_EQ(qs[1].name, "d.txt");
    std::map<std::string, bool> remembered;
    for (auto& [key, answer] : handle.state.accept_decisions->snapshot()) remembered[key] = answer.accepted;
    EXPECT_EQ(remembered, (std::map<std::string, bool>{{"127.0.0.1:S1", false}, {"127.0.0.1:S2", true}}));
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"d.txt", "e.txt"}));
}

TEST_F(ReceiverTest, HeadersThatAreNotObjectsOrNotJson) {
    {  // {} and non-objects mean all defaults: an empty received.bin
        EXPECT_EQ(deliver(TransferHeader{}, {}), "");
        OneConnection conn(handle);
        RawSender s(conn.port());
        s.header("[1,2,3]");
        EXPECT_EQ(*s.offset(), 0u);
        s.close();
        EXPECT_TRUE(conn.finish()) << conn.error();
    }
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"received (1).bin", "received.bin"}));
    EXPECT_EQ(fs::file_size(folder / "received.bin"), 0u);
    EXPECT_EQ(shell->wait_incoming(2)[0]["name"], "received.bin");

    const std::size_t events_before = shell->events().size();
    OneConnection conn(handle);
    RawSender s(conn.port());
    s.header("not json");
    EXPECT_FALSE(s.offset().ok());
    EXPECT_FALSE(conn.finish());
    EXPECT_FALSE(conn.error().empty());
    EXPECT_EQ(shell->events().size(), events_before);
}

TEST_F(ReceiverTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    LoopbackReceiver receiver(handle);
    std::vector<Socket> held;
    for (std::size_t i = 0; i < CONNECTION_LIMIT; ++i) {
        // Each from its own address, so only the overall limit applies.
        auto s = connect_from("127.0.1." + std::to_string(i + 1), receiver.port());
        ASSERT_TRUE(s.ok()) << s.error();
        held.push_back(std::move(*s));
    }
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (handle.state.active_connections->load() < CONNECTION_LIMIT && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(handle.state.active_connections->load(), CONNECTION_LIMIT);

    StderrCapture err;
    auto extra = connect_tcp("127.0.0.1", receiver.port(), 5000ms);
    ASSERT_TRUE(extra.ok());
    (void)extra->set_read_timeout(10s);
    std::uint8_t byte = 0;
    auto got = extra->recv_some(&byte, 1);
    EXPECT_TRUE(!got.ok() || *got == 0) << "the 25th connection was served";
    EXPECT_EQ(handle.state.active_connections->load(), CONNECTION_LIMIT);

    held.clear();  // each waiting handler now sees its peer leave, silently
    ASSERT_TRUE(receiver.wait_idle());
    err.restore();
    EXPECT_EQ(err.count("[net] receive error: "), 0u) << err.text();

    // Room again: a real session goes through.
    auto content = pattern_bytes(100);
    RawSender s(receiver.port());
    TransferHeader h{"after.txt", 100, hex_digest(content), std::nullopt, 1, std::nullopt};
    s.header(h);
    ASSERT_EQ(*s.offset(), 0u);
    s.data_in_frames(content);
    s.close();
    EXPECT_EQ(shell->wait_final(shell->wait_incoming(1).at(0)["id"]), "completed");
}

// A probe connects and closes (or resets) before its first byte: that is not
// a failed reception, and says nothing. One byte and a close is a peer that
// broke off, and says so.
TEST_F(ReceiverTest, AReachabilityProbeLeavesNoTrace) {
    StderrCapture err;
    {
        LoopbackReceiver receiver(handle);
        { auto probe = connect_tcp("127.0.0.1", receiver.port(), 5000ms); }
        ASSERT_TRUE(receiver.wait_idle());
        {
            auto probe = connect_tcp("127.0.0.1", receiver.port(), 5000ms);
            ASSERT_TRUE(probe.ok());
            ::linger hard{1, 0};  // a reset instead of a close
            ::setsockopt(probe->native(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ASSERT_TRUE(receiver.wait_idle());
        {
            auto broken = connect_tcp("127.0.0.1", receiver.port(), 5000ms);
            ASSERT_TRUE(broken.ok());
            const std::uint8_t one = 1;
            ASSERT_TRUE(broken->send_some(&one, 1).ok());
        }
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (err.count("[net] receive error: ") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
    }
    err.restore();
    EXPECT_EQ(err.count("[net] receive error: "), 1u) << err.text();
    EXPECT_TRUE(shell->events().empty());
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ReceiverTest, SimultaneousReceptionsOfOneNameGetDistinctFiles) {
    LoopbackReceiver receiver(handle);
    auto one = pattern_bytes(3000, 1), two = pattern_bytes(4000, 2);
    RawSender a(receiver.port()), b(receiver.port());
    a.header(header_for("a.txt", one));
    b.header(header_for("a.txt", two));
    // Both placed before either has a byte on disk.
    ASSERT_EQ(*a.offset(), 0u);
    ASSERT_EQ(*b.offset(), 0u);
    a.data_in_frames(one);
    b.data_in_frames(two);
    a.close();
    b.close();
    auto incoming = shell->wait_incoming(2);
    ASSERT_EQ(incoming.size(), 2u);
    for (auto& n : incoming) EXPECT_EQ(shell->wait_final(n["id"]), "completed");
    std::set<std::string> paths{incoming[0]["path"], incoming[1]["path"]};
    EXPECT_EQ(paths, (std::set<std::string>{(folder / "a.txt").string(), (folder / "a (1).txt").string()}));
    std::set<std::size_t> sizes{fs::file_size(folder / "a.txt"), fs::file_size(folder / "a (1).txt")};
    EXPECT_EQ(sizes, (std::set<std::size_t>{3000, 4000}));
}

TEST_F(ReceiverTest, AnOccupiedPortEndsTheListenerWithALine) {
    auto taken = listen_tcp("0.0.0.0", 0, 4);
    ASSERT_TRUE(taken.ok()) << taken.error();
    const std::uint16_t port = taken->local_port();
    StderrCapture err;
    run_listener(handle, port);  // returns at once
    err.restore();
    EXPECT_EQ(err.count("[net] cannot bind port " + std::to_string(port) + ": "), 1u) << err.text();
}

TEST_F(ReceiverTest, AnEmptyReceiveFolderSettingFallsBackToTheDefault) {
    handle.state.receive_folder->set(std::string("   "));
    auto content = pattern_bytes(10);
    EXPECT_EQ(deliver(header_for("d.txt", content), content), "");
    EXPECT_EQ(read_bytes(dir.path() / "home" / "Downloads" / "Ondira" / "d.txt"), content);
}

}  // namespace
}  // namespace ondira
