// The transfers users make every day, between real instances found by
// discovery: one file, a whole folder tree, a refusal, and automatic
// acceptance with two senders at once.
#include "system/system_support.h"

namespace ondira::system_test {
namespace {

// Each test starts its peers with add_peer, has the sender look up the receiver with find, writes
// random content into the outbox and sends it under an id the test picks. The outcome is then read
// from both ends: progress and final status on the sender, prompts and incoming transfers on the
// receiver, which gives a transfer an id of its own. The last check is the whole download tree
// rather than single files, so a leftover or a second copy fails the test as well.
TEST_F(System, OneFileFoundByDiscoveryArrivesAsSentAndIsCounted) {
    Peer& a = add_peer("Alpha");
    Peer& b = add_peer("Beta");
    const std::string beta = a.find(b);
    ASSERT_FALSE(beta.empty()) << "Alpha never listed Beta";

    // 5 MiB plus 3 bytes is 5242883, an odd length, so the file cannot end on an even block
    // boundary and a lost or padded tail shows in the comparison.
    const std::string content = random_bytes(5 * 1024 * 1024 + 3, 11);
    write_file(a.outbox() / "rapport annuel.pdf", content);
    ASSERT_TRUE(a.send("t1", a.outbox() / "rapport annuel.pdf", beta, "s1").contains("ok"));

    // The sender's transfer stays open until this question is answered, so its final state is
    // awaited only afterwards.
    ASSERT_TRUE(b.wait_prompt(1, wait_s(20)));
    EXPECT_EQ(b.client().prompts()[0]["name"], "rapport annuel.pdf");
    EXPECT_EQ(b.client().prompts()[0]["size"], content.size());
    EXPECT_EQ(b.client().prompts()[0]["peer"], a.ip());
    b.answer_last(true);

    ASSERT_TRUE(a.wait_final("t1", wait_s(30)));
    ASSERT_TRUE(b.wait_incoming(1, wait_s(10)));
    const std::string rid = b.incoming()[0]["id"];
    ASSERT_TRUE(b.wait_final(rid, wait_s(30)));

    expect_ordered(a.progress_of("t1"), "completed");
    expect_ordered(b.progress_of(rid), "completed");
    EXPECT_EQ(b.incoming()[0]["path"], (b.downloads() / "rapport annuel.pdf").string());
    EXPECT_TRUE(holds(b.downloads() / "rapport annuel.pdf", content));
    EXPECT_EQ(b.client().prompts().size(), 1u);
    EXPECT_EQ(tree_of(b.downloads()), std::set<std::string>{"rapport annuel.pdf"}) << "no partial left";

    EXPECT_TRUE(a.wait_stats_file("sent", content.size(), wait_s(10))) << a.stats_file();
    EXPECT_TRUE(b.wait_stats_file("received", content.size(), wait_s(10))) << b.stats_file();
    // Read after the waits above, when each side has written its own share, so a transfer counted
    // in both directions would show here.
    EXPECT_EQ(a.stats_file()["received"], 0u);
    EXPECT_EQ(b.stats_file()["sent"], 0u);
}

// The one question is answered in the first pass of the send loop; later files reuse the same
// session, and the prompt count after the loop shows that none of them asked again.
TEST_F(System, AFolderTreeIsOneQuestionAndIsRebuiltFileForFile) {
    Peer& a = add_peer("Alpha");
    Peer& b = add_peer("Beta");
    const std::string beta = a.find(b);
    ASSERT_FALSE(beta.empty());

    // 200 files over nested folders whose names need more than ASCII.
    const std::vector<std::string> folders = {"Vacances été 2024", "Vacances été 2024/Plage 🏖️",
                                              "Vacances été 2024/Plage 🏖️/Bébé", "Notes de réunion",
                                              "Notes de réunion/Ω data"};
    std::vector<std::string> rel;
    std::uint64_t total = 0;
    // The folder follows i modulo 5 and the ending i modulo 3, so all 15 pairings occur, while the
    // number keeps the names unique. File 7, for example, goes to the Bébé folder as a .bin of
    // 1000 + 37 * 7 = 1259 bytes.
    for (int i = 0; i < 200; ++i) {
        std::string name = folders[i % folders.size()] + "/fichier n°" + std::to_string(i) +
                           (i % 3 == 0   ? " 🎉.txt"
                            : i % 3 == 1 ? " café.bin"
                                         : ".dat");
        rel.push_back("Album/" + name);
        write_file(a.outbox() / rel.back(), random_bytes(1000 + 37 * i, 100 + i));
        // Must keep the same size formula as the write above. The sum is 200 * 1000 + 37 * 19900 =
        // 936300 bytes, which the prompt is expected to show as 936 Ko, so a kilobyte is 1000
        // bytes there.
        total += 1000 + 37 * i;
    }

    // The batch's total, as the page announces it: the one acceptance covers
    // the 200 files only within it.
    for (std::size_t i = 0; i < rel.size(); ++i) {
        const std::string id = "f" + std::to_string(i);
        ASSERT_TRUE(a.send(id, a.outbox() / rel[i], beta, "album", rel.size(), rel[i], total).contains("ok"));
        if (i == 0) {
            ASSERT_TRUE(b.wait_prompt(1, wait_s(20)));
            EXPECT_NE(b.client().prompts()[0]["message"].get<std::string>().find("200 fichiers"), std::string::npos);
            EXPECT_NE(b.client().prompts()[0]["message"].get<std::string>().find("(936 Ko au total)"),
                      std::string::npos);
            b.answer_last(true);
        }
        ASSERT_TRUE(a.wait_final(id, wait_s(30))) << rel[i];
        ASSERT_EQ(a.final_status(id), "completed") << rel[i] << "\n" << a.diagnostics() << b.diagnostics();
        // One at a time, as the page sends them; reading B's lines as they
        // come also keeps its output from filling up.
        ASSERT_EQ(b.received(rel[i], wait_s(10)), "completed") << rel[i];
    }
    ASSERT_EQ(b.incoming().size(), rel.size());

    EXPECT_EQ(b.client().prompts().size(), 1u);
    for (const auto& in : b.incoming()) EXPECT_EQ(b.final_status(in["id"]), "completed") << in.dump();
    std::set<std::string> expected(rel.begin(), rel.end());
    // Comparing sets catches missing, extra and renamed files alike; rel holds the paths as they
    // were sent, so the Album/ prefix must survive too.
    EXPECT_EQ(tree_of(b.downloads()), expected);
    for (const auto& r : rel) EXPECT_TRUE(same_content(a.outbox() / r, b.downloads() / r)) << r;
}

// A headless send without a session, as a script sends: the refusal is the
// answer, asked once and never retried into another question.
TEST_F(System, ARefusalIsAskedOnceFailsOnTheSenderWithItsReasonAndLeavesNothing) {
    Peer& a = add_peer("Alpha");
    Peer& b = add_peer("Beta");
    const std::string beta = a.find(b);
    ASSERT_FALSE(beta.empty());
    write_file(a.outbox() / "secret.txt", random_bytes(200000, 3));

    ASSERT_TRUE(a.send("t1", a.outbox() / "secret.txt", beta).contains("ok"));
    ASSERT_TRUE(b.wait_prompt(1, wait_s(20)));
    b.answer_last(false);
    ASSERT_TRUE(a.wait_final("t1", wait_s(30)));
    EXPECT_EQ(a.final_status("t1"), "failed");
    // The reason comes from the last progress event; a missing field becomes an empty string and
    // fails the comparison instead of throwing.
    EXPECT_EQ(a.progress_of("t1").back().value("reason", ""), "refused");

    int attempts = 0;
    // Counts attempts in the sender's error output once the transfer is final; the loop ends at
    // the first read that brings no line within 200 ms.
    while (auto line = a.client().process().read_error_line(milliseconds(200)))
        if (line->find("[net] send attempt ") != std::string::npos) ++attempts;
    EXPECT_EQ(attempts, 1);
    // Longer than the sender's pause between attempts: no second question.
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_EQ(b.client().prompts().size(), 1u);
    EXPECT_TRUE(b.incoming().empty());
    EXPECT_TRUE(tree_of(b.root()).count("home/Downloads/Ondira/secret.txt") == 0);
    // Wider than the check above: a partial file under another name would also count.
    EXPECT_TRUE(tree_of(b.downloads()).empty());
}

TEST_F(System, AutoAcceptTakesTwoSendersAtOnceWithoutAsking) {
    Peer& a = add_peer("Alpha");
    Peer& c = add_peer("Gamma");
    Peer& b = add_peer("Beta", /*auto_accept=*/true);
    const std::string beta_from_a = a.find(b);
    const std::string beta_from_c = c.find(b);
    ASSERT_FALSE(beta_from_a.empty());
    ASSERT_FALSE(beta_from_c.empty());

    // Different seeds give the two files different content, so swapped or mixed data is detected
    // although name and size are the same.
    const std::string from_a = random_bytes(20 * 1024 * 1024, 21);
    const std::string from_c = random_bytes(20 * 1024 * 1024, 22);
    write_file(a.outbox() / "photo.raw", from_a);
    write_file(c.outbox() / "photo.raw", from_c);
    ASSERT_TRUE(a.send("ta", a.outbox() / "photo.raw", beta_from_a, "sa").contains("ok"));
    ASSERT_TRUE(c.send("tc", c.outbox() / "photo.raw", beta_from_c, "sc").contains("ok"));

    // Both sends are under way before either is awaited, which lets the two transfers overlap at
    // Beta.
    ASSERT_TRUE(a.wait_final("ta", wait_s(60)));
    ASSERT_TRUE(c.wait_final("tc", wait_s(60)));
    EXPECT_EQ(a.final_status("ta"), "completed");
    EXPECT_EQ(c.final_status("tc"), "completed");
    ASSERT_TRUE(b.wait_incoming(2, wait_s(10)));
    EXPECT_TRUE(b.client().prompts().empty());

    // Same name from both: one keeps it, the other gets the next free name.
    std::map<std::string, std::string> by_sender;
    for (const auto& in : b.incoming()) {
        ASSERT_TRUE(b.wait_final(in["id"], wait_s(20)));
        EXPECT_EQ(b.final_status(in["id"]), "completed");
        // Keyed by the sender's address, because the file names cannot tell which content belongs
        // to whom. Two transfers credited to one sender would leave a single entry and fail the
        // size check below.
        by_sender[in["from"]] = in["path"];
    }
    ASSERT_EQ(by_sender.size(), 2u);
    EXPECT_TRUE(holds(by_sender[a.ip()], from_a));
    EXPECT_TRUE(holds(by_sender[c.ip()], from_c));
    // Only the pair of names is fixed, not who gets which, since that depends on how the two
    // transfers interleave.
    EXPECT_EQ(tree_of(b.downloads()), (std::set<std::string>{"photo.raw", "photo (1).raw"}));
    // Both transfers must be added up: 2 * 20971520 = 41943040 bytes.
    EXPECT_TRUE(b.wait_stats_file("received", from_a.size() + from_c.size(), wait_s(10))) << b.stats_file();
}

}  // namespace
}  // namespace ondira::system_test
