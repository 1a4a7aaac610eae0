// Where received bytes end up when names collide, links are planted or the
// name is taken meanwhile: every file on disk holds exactly the bytes its
// digest announced, and nothing that was there is replaced or written through.
#include <gtest/gtest.h>

#include "transfer/engine_support.h"
#include "transfer/progress/progress.h"
#include "transfer/receive/destination.h"
#include "transfer/receive/folder.h"
#include "transfer/receive/receiver.h"

namespace ondira {
namespace {

using namespace test;
namespace fs = std::filesystem;

class PlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder);
        fs::create_directories(outside);
        handle.state.receive_folder->set(folder.string());
        handle.state.auto_accept->set(true);
    }

    // A reception that has its offset and part of its bytes, finished later.
    struct Running {
        std::unique_ptr<RawSender> sender;
        std::vector<std::uint8_t> content;
        std::string id;
    };
    Running start(std::uint16_t port, const std::string& name, std::vector<std::uint8_t> content) {
        Running r{std::make_unique<RawSender>(port), std::move(content), ""};
        r.sender->header(header_for(name, r.content));
        auto offset = r.sender->offset();
        EXPECT_TRUE(offset.ok()) << offset.error();
        r.sender->data_in_frames(std::span(r.content).subspan(0, r.content.size() / 2));
        for (auto& incoming : shell->wait_incoming(++started_))
            if (incoming["name"] == name) r.id = incoming["id"];
        return r;
    }
    std::string finish(Running& r) {
        r.sender->data_in_frames(std::span(r.content).subspan(r.content.size() / 2));
        r.sender->close();
        return shell->wait_final(r.id);
    }
    // The path the incoming notice announced for a reception.
    std::string announced_path(const std::string& id) {
        for (auto& e : shell->events())
            if (e.name == EVENT_INCOMING && e.payload["id"] == id) return e.payload["path"];
        return {};
    }

    TempDir dir;
    ScopedConfigHome config{dir.path()};
    fs::path folder = dir.path() / "in";
    fs::path outside = dir.path() / "outside";
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    AppHandle handle = make_handle(shell);
    std::size_t started_ = 0;
};

// Two receptions at once where one's file name is what an earlier version
// would have called the other's partial, in either order: each keeps its own
// bytes, and the file never takes a partial's name.
TEST_F(PlacementTest, ADestinationNeverSharesItsNameWithAnotherReceptionsPartial) {
    struct Row {
        const char* what;
        bool plain_first;
        const char* plain_lands;
        const char* other_lands;  // %s: the 16 digest digits
    };
    const Row rows[] = {
        {"plain name arrives second", false, "a.txt", "a.txt.%s (1).part"},
        {"plain name arrives first", true, "a.txt", "a.txt.%s (1).part"},
    };
    int seed = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        LoopbackReceiver receiver(handle);
        auto plain = pattern_bytes(300000, static_cast<std::uint8_t>(++seed));
        auto other = pattern_bytes(300000, static_cast<std::uint8_t>(++seed));
        const std::string prefix = hex_digest(plain).substr(0, 16);
        const std::string other_name = "a.txt." + prefix + ".part";
        Running first =
            row.plain_first ? start(receiver.port(), "a.txt", plain) : start(receiver.port(), other_name, other);
        Running second =
            row.plain_first ? start(receiver.port(), other_name, other) : start(receiver.port(), "a.txt", plain);
        EXPECT_EQ(finish(second), STATUS_COMPLETED);
        EXPECT_EQ(finish(first), STATUS_COMPLETED);
        std::string other_lands = row.other_lands;
        other_lands.replace(other_lands.find("%s"), 2, prefix);
        EXPECT_EQ(tree(folder), (std::vector<std::string>{row.plain_lands, other_lands}));
        EXPECT_EQ(hex_digest(read_bytes(folder / row.plain_lands)), hex_digest(plain));
        EXPECT_EQ(hex_digest(read_bytes(folder / other_lands)), hex_digest(other));
    }
}

TEST_F(PlacementTest, AFolderIsNotMadeWhereAFileIsArriving) {
    StderrCapture err;
    LoopbackReceiver receiver(handle);
    auto file = pattern_bytes(300000, 5);
    Running arriving = start(receiver.port(), "f", file);

    OneConnection conn(handle);
    RawSender inner(conn.port());
    auto content = pattern_bytes(10, 6);
    inner.header(header_for("f/x", content));
    // Not an answer about the file: the sender may try again later.
    EXPECT_EQ(inner.offset().error_code(), ErrorCode::unspecified);
    EXPECT_EQ(conn.error(), FOLDER_RESERVED_ERROR);
    inner.close();
    EXPECT_EQ(final_of_reception(*shell, "f/x"), STATUS_FAILED);

    EXPECT_EQ(finish(arriving), STATUS_COMPLETED);
    EXPECT_EQ(read_bytes(folder / "f"), file);
    EXPECT_EQ(tree(folder), std::vector<std::string>{"f"});
}

TEST_F(PlacementTest, ANameTakenDuringTheReceptionIsNotReplaced) {
    LoopbackReceiver receiver(handle);
    auto content = pattern_bytes(300000, 7);
    Running r = start(receiver.port(), "t.txt", content);
    const std::vector<std::uint8_t> mine = {'m', 'i', 'n', 'e'};
    write_bytes(folder / "t.txt", mine);  // the user saved a file of that name meanwhile
    EXPECT_EQ(finish(r), STATUS_COMPLETED);
    EXPECT_EQ(announced_path(r.id), (folder / "t.txt").string());
    EXPECT_EQ(read_bytes(folder / "t.txt"), mine);
    EXPECT_EQ(read_bytes(folder / "t (1).txt"), content);
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"t (1).txt", "t.txt"}));
}

// Links inside the receive folder lead nowhere: neither a link at the partial
// file's name nor one at a folder of the received path is written through.
// The receive folder itself may be a link the user made.
TEST_F(PlacementTest, LinksBelowTheReceiveFolderAreNotFollowed) {
    const std::vector<std::uint8_t> victim_bytes = {'k', 'e', 'e', 'p'};
    auto content = pattern_bytes(200000, 8);
    const std::string prefix = hex_digest(content).substr(0, 16);
    struct Row {
        const char* what;
        std::function<void()> plant;
        const char* name;
        const char* status;
        const char* lands;  // when completed
        ErrorCode told;     // else what the sender hears in place of the offset
    };
    const fs::path victim = outside / "victim";
    const Row rows[] = {
        {"link at the partial's name", [&] { fs::create_symlink(victim, folder / ("p.bin." + prefix + ".part")); },
         "p.bin", STATUS_COMPLETED, "p (1).bin", ErrorCode::unspecified},
        {"link at a folder of the path", [&] { fs::create_directory_symlink(outside, folder / "sub"); }, "sub/s.bin",
         STATUS_FAILED, nullptr, ErrorCode::name_refused},
        {"link at a deeper folder",
         [&] {
             fs::create_directories(folder / "d");
             fs::create_directory_symlink(outside, folder / "d" / "e");
         },
         "d/e/s.bin", STATUS_FAILED, nullptr, ErrorCode::name_refused},
        {"link at the partial folder", [&] { fs::create_directory_symlink(outside, folder / ".ondira-partial"); },
         "q.bin", STATUS_FAILED, nullptr, ErrorCode::folder_not_writable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(folder);
        fs::remove_all(outside);
        fs::create_directories(folder);
        fs::create_directories(outside);
        write_bytes(victim, victim_bytes);
        row.plant();
        StderrCapture err;
        OneConnection conn(handle);
        RawSender s(conn.port());
        s.header(header_for(row.name, content));
        auto offset = s.offset();
        if (row.lands) {
            ASSERT_EQ(*offset, 0u);
            s.data_in_frames(content);
        } else {
            EXPECT_EQ(offset.error_code(), row.told) << offset.error();
        }
        s.close();
        EXPECT_EQ(conn.finish(), row.lands != nullptr) << conn.error();
        EXPECT_EQ(final_of_reception(*shell, row.name), row.status);
        if (row.lands) {
            EXPECT_EQ(read_bytes(folder / row.lands), content);
        }
        EXPECT_EQ(tree(outside), std::vector<std::string>{"victim"});
        EXPECT_EQ(read_bytes(victim), victim_bytes);
    }

    // The receive folder itself as a link: followed, as the user meant.
    fs::remove_all(folder);
    fs::create_directory_symlink(outside, folder);
    OneConnection conn(handle);
    RawSender s(conn.port());
    s.header(header_for("via/link.bin", content));
    ASSERT_EQ(*s.offset(), 0u);
    s.data_in_frames(content);
    s.close();
    EXPECT_TRUE(conn.finish()) << conn.error();
    EXPECT_EQ(read_bytes(outside / "via" / "link.bin"), content);
}

TEST(MoveIntoPlace, NeverReplacesAndTakesTheNextNameOffered) {
    TempDir dir;
    write_bytes(dir.path() / "part", {1, 2, 3});
    write_bytes(dir.path() / "taken", {9});
    write_bytes(dir.path() / "taken 1", {8});
    Locked<std::set<std::string>> reserved;
    auto folder = open_receive_subfolder(reserved, dir.path(), {});
    ASSERT_TRUE(folder.ok()) << folder.error();
    int offered = 0;
    auto placed = move_into_place(*folder, "part", "taken", [&] { return "taken " + std::to_string(++offered); });
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(*placed, "taken 2");
    EXPECT_EQ(read_bytes(dir.path() / "taken"), std::vector<std::uint8_t>{9});
    EXPECT_EQ(read_bytes(dir.path() / "taken 1"), std::vector<std::uint8_t>{8});
    EXPECT_EQ(read_bytes(dir.path() / "taken 2"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(fs::exists(dir.path() / "part"));
}

}  // namespace
}  // namespace ondira
