// Symbolic links and the receive folder: a receive folder that is itself a
// link is the folder the user chose, and files go where it points; a link
// found inside it, where a received name would land, is never written through.
#include "system/system_support.h"

namespace ondira::system_test {
namespace {

TEST_F(System, AReceiveFolderThatIsALinkReceivesIntoItsTarget) {
    Peer& a = add_peer("Alpha");
    Peer& b = add_peer("Beta", /*auto_accept=*/true, /*start=*/false);
    const fs::path target = b.home() / "Disque" / "Reçus";
    const fs::path link = b.home() / "Réception";
    fs::create_directories(target);
    fs::create_directory_symlink(target, link);
    b.configure(/*auto_accept=*/true, link.string());
    b.start();
    const std::string beta = a.find(b);
    ASSERT_FALSE(beta.empty());

    const std::string content = random_bytes(400000, 31);
    write_file(a.outbox() / "Dossier" / "plan.pdf", content);
    ASSERT_TRUE(a.send("t1", a.outbox() / "Dossier" / "plan.pdf", beta, "s1", 1, "Dossier/plan.pdf").contains("ok"));
    ASSERT_TRUE(a.wait_final("t1", wait_s(30)));
    EXPECT_EQ(a.final_status("t1"), "completed");
    EXPECT_EQ(b.received("Dossier/plan.pdf", wait_s(10)), "completed");

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(holds(target / "Dossier" / "plan.pdf", content));
    EXPECT_EQ(tree_of(b.home()), (std::set<std::string>{"Disque/Reçus/Dossier/plan.pdf", "Réception"}));
}

// Links planted in the receive folder where received names land: as a
// folder of a received path, as the partial file of a reception, and as
// the destination itself.
TEST_F(System, LinksInsideTheReceiveFolderAreNeverWrittenThrough) {
    Peer& a = add_peer("Alpha");
    Peer& b = add_peer("Beta", /*auto_accept=*/true, /*start=*/false);
    const fs::path outside = b.root() / "ailleurs";
    fs::create_directories(outside);
    write_file(outside / "victime.txt", "contenu d'origine");
    fs::create_directories(b.downloads());

    const std::string photo = random_bytes(300000, 41);
    const std::string notes = random_bytes(250000, 42);
    const std::string cle = random_bytes(200000, 43);
    write_file(a.outbox() / "Photos" / "a.jpg", photo);
    write_file(a.outbox() / "notes.txt", notes);
    write_file(a.outbox() / "victime.txt", cle);

    fs::create_directory_symlink(outside, b.downloads() / "Photos");
    // The partial name of notes.txt is known to anyone who knows its digest.
    const std::string digest = [&] {
        std::string out;
        testing::ChildProcess sum({"sha256sum", (a.outbox() / "notes.txt").string()});
        if (auto line = sum.read_line(seconds(10))) out = line->substr(0, 16);
        return out;
    }();
    ASSERT_EQ(digest.size(), 16u);
    fs::create_symlink(outside / "victime.txt", b.downloads() / ("notes.txt." + digest + ".part"));
    fs::create_symlink(outside / "victime.txt", b.downloads() / "victime.txt");
    const auto outside_before = tree_of(outside);

    b.start();
    const std::string beta = a.find(b);
    ASSERT_FALSE(beta.empty());
    ASSERT_TRUE(a.send("p", a.outbox() / "Photos" / "a.jpg", beta, "s1", 3, "Photos/a.jpg").contains("ok"));
    ASSERT_TRUE(a.wait_final("p", wait_s(30)));
    ASSERT_TRUE(a.send("n", a.outbox() / "notes.txt", beta, "s1", 3).contains("ok"));
    ASSERT_TRUE(a.wait_final("n", wait_s(30)));
    ASSERT_TRUE(a.send("v", a.outbox() / "victime.txt", beta, "s1", 3).contains("ok"));
    ASSERT_TRUE(a.wait_final("v", wait_s(30)));
    // The sender's end comes before the receiver has placed the file. The
    // file under the linked folder may fail before it is announced at all.
    EXPECT_EQ(b.received("notes.txt", wait_s(10)), "completed");
    EXPECT_EQ(b.received("victime.txt", wait_s(10)), "completed");
    ASSERT_TRUE(b.wait_all_received(wait_s(10)));

    EXPECT_TRUE(holds(outside / "victime.txt", "contenu d'origine"));
    EXPECT_EQ(tree_of(outside), outside_before);
    EXPECT_TRUE(fs::is_symlink(b.downloads() / "Photos"));
    EXPECT_TRUE(fs::is_symlink(b.downloads() / "victime.txt"));
    // Whatever did arrive is a real file inside the receive folder, whole.
    for (const auto& p : tree_of(b.downloads())) {
        if (fs::is_symlink(b.downloads() / p)) continue;
        EXPECT_FALSE(p.ends_with(".part")) << p;
        const std::string got = testing::read_file(b.downloads() / p);
        EXPECT_TRUE(got == photo || got == notes || got == cle) << p << " holds bytes nobody sent";
    }
    // A name taken by a link, as the destination or as its partial file,
    // moves the reception to the next free name.
    EXPECT_TRUE(holds(b.downloads() / "victime (1).txt", cle));
    EXPECT_TRUE(holds(b.downloads() / "notes (1).txt", notes));
}

}  // namespace
}  // namespace ondira::system_test
