// Transfers that stop halfway: a side killed outright and started again, the
// receiving user cancelling, and a receive folder that runs out of space.
#include <sys/mount.h>

#include "system/system_support.h"

namespace ondira::system_test {
namespace {

// The newest "transferring" progress a peer has printed for a transfer id.
double progress_seen(const Peer& p, const std::string& id) {
    double best = 0;
    for (const auto& e : p.progress_of(id))
        if (e["status"] == "transferring") best = std::max(best, e["progress"].get<double>());
    return best;
}

std::optional<double> first_progress(const Peer& p, const std::string& id) {
    for (const auto& e : p.progress_of(id))
        if (e["status"] == "transferring") return e["progress"].get<double>();
    return std::nullopt;
}

class Interrupted : public System {
protected:
    void SetUp() override {
        System::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Alpha sends under a limit that makes the big file last about four
        // seconds however fast the machine: the resumed half then still
        // lasts long enough for B to report its progress, the first of which
        // tells where it resumed.
        a_ = &add_peer("Alpha", false, false);
        a_->configure(false, "", static_cast<int>(BIG_FILE_SIZE * 8 / 1'000'000 / 4));
        a_->start();
        b_ = &add_peer("Beta");
        beta_ = a_->find(*b_);
        ASSERT_FALSE(beta_.empty()) << "Alpha never listed Beta";
        write_big_file(a_->outbox() / "disque.img", BIG_FILE_SIZE, 7);
    }

    // Starts the send of the big file and accepts it on B; returns B's id.
    std::string start_big_send(const std::string& id, const std::string& session, std::size_t prompts_before) {
        EXPECT_TRUE(a_->send(id, a_->outbox() / "disque.img", beta_, session).contains("ok"));
        if (!b_->wait_prompt(prompts_before + 1, wait_s(30))) return {};
        b_->answer_last(true);
        std::size_t known = b_->incoming().size();
        if (!b_->wait_incoming(known + 1, wait_s(20))) return {};
        return b_->incoming().back()["id"];
    }

    bool wait_halfway(const std::string& rid) {
        return b_->client().wait_until([&] { return progress_seen(*b_, rid) >= 50 || b_->final_status(rid); },
                                       wait_s(60)) &&
               !b_->final_status(rid);
    }

    // Kills one side once B holds half the file, starts it again and sends
    // the file again: B continues from its partial file.
    void kill_halfway_and_send_again(Peer& victim) {
        const std::string first = start_big_send("t1", "s1", 0);
        ASSERT_FALSE(first.empty());
        ASSERT_TRUE(wait_halfway(first));
        const double at_kill = progress_seen(*b_, first);
        victim.kill();
        // The survivor ends the first try on its own: B sees the sender
        // gone; A's attempts fail on a closed port.
        Peer& survivor = &victim == a_ ? *b_ : *a_;
        const std::string survivor_id = &victim == a_ ? first : "t1";
        ASSERT_TRUE(survivor.wait_final(survivor_id, wait_s(60)));
        EXPECT_EQ(survivor.final_status(survivor_id), "failed");

        victim.start();
        beta_ = a_->find(*b_);
        ASSERT_FALSE(beta_.empty());
        const std::string second = start_big_send("t2", "s2", b_->client().prompts().size());
        ASSERT_FALSE(second.empty());
        // Read B's lines while it streams: a controller that falls behind
        // gets its progress lines merged, and the first one is the point here.
        ASSERT_TRUE(b_->client().wait_until([&] { return first_progress(*b_, second) || b_->final_status(second); },
                                            wait_s(60)));
        ASSERT_TRUE(a_->wait_final("t2", wait_s(120)));
        ASSERT_TRUE(b_->wait_final(second, wait_s(30)));
        EXPECT_EQ(a_->final_status("t2"), "completed");
        EXPECT_EQ(b_->final_status(second), "completed");

        // A killed receiver may lose what it had not yet handed to the
        // system: a few frames below its last progress is still a resume.
        auto resumed_at = first_progress(*b_, second);
        ASSERT_TRUE(resumed_at.has_value());
        EXPECT_GE(*resumed_at, at_kill - 1.0) << "the second reception started over";
        EXPECT_TRUE(same_content(a_->outbox() / "disque.img", b_->downloads() / "disque.img"));
        EXPECT_EQ(tree_of(b_->downloads()), std::set<std::string>{"disque.img"}) << "no partial left";
    }

    Peer* a_ = nullptr;
    Peer* b_ = nullptr;
    std::string beta_;
};

TEST_F(Interrupted, SenderKilledHalfwayResumesFromTheReceiversPartialFile) { kill_halfway_and_send_again(*a_); }

TEST_F(Interrupted, ReceiverKilledHalfwayResumesFromItsPartialFileAfterRestart) { kill_halfway_and_send_again(*b_); }

// A cancel by the receiving user is a refusal of that batch: the sender's
// retries and the rest of the batch are refused without a new question,
// and nothing of it stays on the receiver.
TEST_F(Interrupted, ReceiverCancelIsARefusalOfTheWholeBatch) {
    const std::string first = start_big_send("t1", "s1", 0);
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(wait_halfway(first));
    ASSERT_TRUE(b_->client().request("cancel_transfer", {{"id", first}}).contains("ok"));
    ASSERT_TRUE(b_->wait_final(first, wait_s(30)));
    EXPECT_EQ(b_->final_status(first), "failed");

    ASSERT_TRUE(a_->wait_final("t1", wait_s(60)));
    EXPECT_EQ(a_->final_status("t1"), "failed");

    write_file(a_->outbox() / "suite.txt", random_bytes(10000, 8));
    ASSERT_TRUE(a_->send("t2", a_->outbox() / "suite.txt", beta_, "s1", 2).contains("ok"));
    ASSERT_TRUE(a_->wait_final("t2", wait_s(30)));
    EXPECT_EQ(a_->final_status("t2"), "failed");

    EXPECT_EQ(b_->client().prompts().size(), 1u);
    EXPECT_EQ(b_->incoming().size(), 1u) << "a retry was received after the cancel";
    EXPECT_TRUE(tree_of(b_->downloads()).empty());
}

TEST_F(System, AFullReceiveFolderFailsBothSidesAndTheNextTransferIsServed) {
    Peer& a = add_peer("Alpha");
    Peer& b = add_peer("Beta", /*auto_accept=*/true, /*start=*/false);
    // Mounted before B starts, so B's mount namespace sees it for sure.
    SmallDisk disk(b.downloads(), "4m");
    ASSERT_TRUE(disk.ok());
    write_file(b.downloads() / "notes.txt", "à garder\n");
    write_file(b.home() / "Documents" / "cv.odt", "ne pas toucher");
    b.start();
    const std::string beta = a.find(b);
    ASSERT_FALSE(beta.empty());
    const auto config_before = tree_of(b.config());

    // Far more than the socket buffers can hold, so the sender is still
    // writing when the receiver gives up: there is no acknowledgement at the
    // end, and a file swallowed whole by the buffers counts as sent.
    write_big_file(a.outbox() / "trop gros.bin", 64ull << 20, 5);
    ASSERT_TRUE(a.send("t1", a.outbox() / "trop gros.bin", beta, "s1").contains("ok"));
    ASSERT_TRUE(a.wait_final("t1", wait_s(60)));
    EXPECT_EQ(a.final_status("t1"), "failed");
    // Both sides say why: it was not a refusal, and nothing was asked.
    EXPECT_EQ(a.progress_of("t1").back().value("reason", ""), "no_space");
    ASSERT_TRUE(b.wait_incoming(1, wait_s(10)));
    for (const auto& in : b.incoming()) {
        ASSERT_TRUE(b.wait_final(in["id"], wait_s(20)));
        EXPECT_EQ(b.final_status(in["id"]), "failed");
        EXPECT_EQ(b.progress_of(in["id"]).back().value("reason", ""), "no_space");
    }
    // Refused before a byte: no partial file takes the little room left.
    EXPECT_FALSE(partial_in(b.downloads())) << *partial_in(b.downloads());
    EXPECT_FALSE(fs::exists(b.downloads() / "trop gros.bin"));
    EXPECT_EQ(testing::read_file(b.downloads() / "notes.txt"), "à garder\n");
    EXPECT_EQ(testing::read_file(b.home() / "Documents" / "cv.odt"), "ne pas toucher");
    EXPECT_EQ(tree_of(b.config()), config_before);

    // The user makes room by removing the partial file; B serves the next one.
    for (const auto& name : tree_of(b.downloads()))
        if (name.ends_with(".part")) fs::remove(b.downloads() / name);
    const std::string small = random_bytes(300000, 6);
    write_file(a.outbox() / "petit.bin", small);
    ASSERT_TRUE(a.send("t2", a.outbox() / "petit.bin", beta, "s2").contains("ok"));
    ASSERT_TRUE(a.wait_final("t2", wait_s(30)));
    EXPECT_EQ(a.final_status("t2"), "completed");
    EXPECT_EQ(b.received("petit.bin", wait_s(10)), "completed");
    EXPECT_TRUE(holds(b.downloads() / "petit.bin", small));
    EXPECT_EQ(tree_of(b.downloads()), (std::set<std::string>{"notes.txt", "petit.bin"}));
}

// "Completed" on the sending side is the receiver's word that the file is
// kept: when the receiver's disk fills on the last file of a batch, the
// sender reports that file failed, for that reason, and the others completed.
TEST_F(System, ADiskThatFillsOnTheLastFileFailsThatFileOnTheSender) {
    Peer& a = add_peer("Alpha");
    Peer& b = add_peer("Beta", /*auto_accept=*/true, /*start=*/false);
    SmallDisk disk(b.downloads(), "4m");
    ASSERT_TRUE(disk.ok());
    b.start();
    const std::string beta = a.find(b);
    ASSERT_FALSE(beta.empty());

    const std::vector<std::string> names = {"un.bin", "deux.bin", "trois.bin"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        write_file(a.outbox() / names[i], random_bytes(1500000, static_cast<int>(20 + i)));
        ASSERT_TRUE(a.send(names[i], a.outbox() / names[i], beta, "s1", names.size()).contains("ok"));
    }
    for (const auto& name : names) ASSERT_TRUE(a.wait_final(name, wait_s(60))) << name;
    EXPECT_EQ(a.final_status("un.bin"), "completed") << a.diagnostics();
    EXPECT_EQ(a.final_status("deux.bin"), "completed");
    EXPECT_EQ(a.final_status("trois.bin"), "failed");
    EXPECT_EQ(a.progress_of("trois.bin").back().value("reason", ""), "no_space");
    EXPECT_TRUE(same_content(a.outbox() / "un.bin", b.downloads() / "un.bin"));
    EXPECT_TRUE(same_content(a.outbox() / "deux.bin", b.downloads() / "deux.bin"));
    EXPECT_FALSE(fs::exists(b.downloads() / "trois.bin"));
}

}  // namespace
}  // namespace ondira::system_test
