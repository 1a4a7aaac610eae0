// A peer on the LAN that misuses the protocol (tests/system/hostile_peer.py,
// written from docs/protocol.md with Python's own libraries): the receiver
// stays up, writes nothing outside its receive folder, and serves an honest
// sender right after.
#include "system/system_support.h"

namespace ondira::system_test {
namespace {

const char* const HOSTILE_PEER = ONDIRA_SOURCE_DIR "/tests/system/hostile_peer.py";

class HostilePeer : public System {
protected:
    void SetUp() override {
        System::SetUp();
        // A skip or fatal failure inside System::SetUp returns from that function alone, so it has
        // to be checked here before peers are added.
        if (IsSkipped() || HasFatalFailure()) return;
        if (testing::run_quiet("/usr/bin/python3 -c 'import cryptography'") != 0)
            GTEST_SKIP() << "needs Debian's python3-cryptography";
        // add_peer returns a reference, so the fixture keeps plain pointers and deletes nothing.
        honest_ = &add_peer("Alpha");
        // Automatic acceptance lets every hostile header reach the placement.
        b_ = &add_peer("Beta", /*auto_accept=*/true);
        hostile_ns_ = add_bare_host(3);
        ASSERT_FALSE(hostile_ns_.empty());
        beta_ = honest_->find(*b_);
        ASSERT_FALSE(beta_.empty());
        write_file(b_->home() / "Documents" / "lettre.txt", "à ne pas toucher");
        // Taken last, once the peers have found each other and the letter is written, so that what
        // setup created does not count as new.
        before_ = tree_of(b_->root());
    }

    // Starts one attack from the hostile host.
    std::unique_ptr<testing::ChildProcess> start_attack(const std::vector<std::string>& args) {
        // The words run in order: the prefix that enters the hostile host, the interpreter, the
        // script, Beta's address, then args, whose first word selects the misuse.
        std::vector<std::string> argv = TestNetwork::exec_in(hostile_ns_);
        argv.insert(argv.end(), {"/usr/bin/python3", HOSTILE_PEER, b_->ip()});
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<testing::ChildProcess>(argv);
    }
    // Runs one attack to its end; returns its report lines.
    std::vector<json> attack(const std::vector<std::string>& args, seconds timeout = wait_s(60)) {
        // The temporary process lives until the end of this full expression, so the reference
        // report_of reads from stays valid.
        return report_of(*start_attack(args), timeout);
    }
    static std::vector<json> report_of(testing::ChildProcess& script, seconds timeout) {
        std::vector<json> out;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // One deadline covers the whole report: each read gets only the time left. A line that is
        // not JSON becomes a discarded value instead of throwing, and still counts as a line.
        while (auto line = script.read_line(
                   std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now())))
            out.push_back(json::parse(*line, nullptr, false));
        EXPECT_TRUE(script.wait_for(seconds(5)));
        std::string errors;
        while (auto line = script.read_error_line(milliseconds(50))) errors += *line + "\n";
        // A non-fatal check, so the caller still receives the lines; callers assert the size again
        // before indexing.
        EXPECT_EQ(out.size(), 1u) << "hostile peer said:\n" << errors;
        return out;
    }

    // New entries under B's folders, except its own stores and its receive folder.
    std::set<std::string> written_outside_receive_folder() {
        std::set<std::string> out;
        // Paths are relative to B's root. The closing slash matters: home/Downloads/Ondira/a.txt
        // is passed over, while home/Downloads/Ondira2/a.txt would be reported.
        for (const auto& p : tree_of(b_->root()))
            if (!before_.count(p) && !p.starts_with("home/Downloads/Ondira/") && !p.starts_with("config/Ondira/"))
                out.insert(p);
        return out;
    }

    // The id names both the transfer and its file, so each call within a test needs a new one. A
    // failed ASSERT leaves only this helper, not the calling test.
    void expect_beta_serves_an_honest_sender(const std::string& id) {
        ASSERT_TRUE(b_->running());
        // A live process could still be stuck; an answered request shows that it is serving.
        ASSERT_TRUE(b_->client().request("get_settings").contains("ok"));
        const std::string content = random_bytes(777777, 9);
        write_file(honest_->outbox() / (id + ".bin"), content);
        ASSERT_TRUE(honest_->send(id, honest_->outbox() / (id + ".bin"), beta_, id).contains("ok"));
        ASSERT_TRUE(honest_->wait_final(id, wait_s(30)));
        EXPECT_EQ(honest_->final_status(id), "completed");
        EXPECT_EQ(b_->received(id + ".bin", wait_s(10)), "completed");
        EXPECT_TRUE(holds(b_->downloads() / (id + ".bin"), content));
    }

    Peer* honest_ = nullptr;
    Peer* b_ = nullptr;
    std::string beta_;
    std::string hostile_ns_;
    std::set<std::string> before_;
};

TEST_F(HostilePeer, NamesThatClimbOutLandInsideTheReceiveFolder) {
    // Each name sent, with where it must land under the downloads. Climbing parts are dropped, not
    // resolved: /tmp/../home/evil2.txt keeps tmp. Backslashes separate too, a drive prefix goes,
    // and a name with nothing left becomes received.bin.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../../evil1.txt", "evil1.txt"},
        {"/tmp/../home/evil2.txt", "tmp/home/evil2.txt"},
        {"..\\..\\config\\Ondira\\evil3.txt", "config/Ondira/evil3.txt"},
        {"Photos/../../../evil4.txt", "Photos/evil4.txt"},
        {"C:\\Windows\\evil5.dll", "Windows/evil5.dll"},
        {"./../.", "received.bin"},
    };
    for (const auto& [name, lands] : cases) {
        auto r = attack({"send", name, "contenu de " + name});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]["accepted"], true) << name;
        // The reception is looked up by the name as sent, the file by its cleaned path. The
        // content repeats the name, so one case's file cannot pass for another's.
        EXPECT_EQ(b_->received(name, wait_s(10)), "completed") << name;
        EXPECT_TRUE(holds(b_->downloads() / lands, "contenu de " + name)) << name;
    }
    EXPECT_TRUE(written_outside_receive_folder().empty());
    expect_beta_serves_an_honest_sender("after-names");
}

TEST_F(HostilePeer, MalformedAndAbusiveConnectionsLeaveTheReceiverServing) {
    // Unlike a climbing name, which is cleaned and accepted, a digest with such parts is refused
    // outright.
    for (const std::string digest : {"../../../../evil", "aaaa/../../x", "..", "0123456789abcdef/.."}) {
        auto r = attack({"digest", digest});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]["accepted"], false) << digest;
    }

    auto huge = attack({"huge-frame"});
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_EQ(huge[0]["closed"], true);

    auto garbage = attack({"garbage"});
    ASSERT_EQ(garbage.size(), 1u);
    EXPECT_EQ(garbage[0]["closed"], true);

    // A header, then nothing: the receiver keeps waiting for the data, and
    // the sender's leaving is a failed reception, nothing more.
    auto silence = attack({"silence", "3"});
    ASSERT_EQ(silence.size(), 1u);
    EXPECT_EQ(silence[0]["accepted"], true);

    // While 30 connections from one address are held, another sender is served.
    auto flooding = start_attack({"flood", "30", std::to_string(8 * SLOWDOWN)});
    // The script runs in the background; this pause lets it open its connections before the honest
    // send begins.
    std::this_thread::sleep_for(seconds(1));
    expect_beta_serves_an_honest_sender("during-flood");
    auto flood = report_of(*flooding, wait_s(60));
    ASSERT_EQ(flood.size(), 1u);
    EXPECT_EQ(flood[0]["opened"].get<int>() + flood[0]["refused"].get<int>(), 30);
    // If all 30 opened, 6 closed leaves at most 24 held.
    EXPECT_GE(flood[0]["closed"].get<int>(), 6) << "more connections served at once than the limit allows";

    EXPECT_TRUE(b_->running());
    EXPECT_TRUE(written_outside_receive_folder().empty());
    // Must come before the last honest send, whose after-abuse.bin would count as unexpected here.
    for (const auto& p : tree_of(b_->downloads()))
        EXPECT_TRUE(p.starts_with(".ondira-partial/") || p == "during-flood.bin")
            << "unexpected file in the receive folder: " << p;
    expect_beta_serves_an_honest_sender("after-abuse");
}

}  // namespace
}  // namespace ondira::system_test
