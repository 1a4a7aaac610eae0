// What the pickers answer for a choice, and the folder walk behind
// pick_folder and desktop drops, on real temporary trees.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/folder_walk.h"
#include "desktop/pickers.h"
#include "support/files.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write(const fs::path& p, std::size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

// relPath -> size, so a walk can be compared whatever order readdir gives.
std::map<std::string, std::uint64_t> by_rel_path(const std::vector<PickedFile>& files) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& f : files) {
        EXPECT_TRUE(f.relPath.has_value()) << f.path;
        EXPECT_FALSE(out.count(f.relPath.value_or(""))) << "listed twice: " << f.path;
        out[f.relPath.value_or("")] = f.size;
    }
    return out;
}

// Runs `body` in a child process (for a changed root or user) and returns
// what it wrote to its pipe.
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out = body();
        ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

std::string joined_rel_paths(const std::vector<PickedFile>& files) {
    std::vector<std::string> rels;
    for (const auto& f : files) rels.push_back(f.relPath.value_or("<none>"));
    std::sort(rels.begin(), rels.end());
    std::string out;
    for (const auto& r : rels) out += r + ";";
    return out;
}

TEST(Extension, FollowsTheLastDotRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.jpg", "jpg"},      {"b.PNG", "png"},       {"archive.tar.gz", "gz"},
        {"Makefile", "bin"},   {".gitignore", "bin"},  {"notes.", ""},
        {"..x", "x"},          {"photo.JPÉG", "jpég"}, {"ÉTÉ.ÀB", "àb"},
        {"Straße.ΣΑΣ", "σας"},  // final sigma, as full lower-casing gives
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(extension_of(name), ext) << name;
}

TEST(PickedFileJson, KeysInOrderAndRelPathOnlyWhenPresent) {
    PickedFile f{"a.jpg", "jpg", 12, "", "/p/a.jpg", std::nullopt};
    EXPECT_EQ(to_json(f).dump(), R"({"name":"a.jpg","ext":"jpg","size":12,"type":"","path":"/p/a.jpg"})");
    f.relPath = "p/a.jpg";
    EXPECT_EQ(to_json(f).dump(),
              R"({"name":"a.jpg","ext":"jpg","size":12,"type":"","path":"/p/a.jpg","relPath":"p/a.jpg"})");
}

TEST(FolderWalk, DescribesEveryFileWithTheFoldersOwnName) {
    TempDir dir;
    const fs::path photos = dir.path() / "Photos";
    write(photos / "a.jpg", 3);
    write(photos / "Trip" / "b.PNG", 5);
    write(photos / "Trip" / "deeper" / ".hidden", 1);
    fs::create_directories(photos / "empty");
    auto files = walk_folder(photos);
    EXPECT_EQ(by_rel_path(files),
              (std::map<std::string, std::uint64_t>{
                  {"Photos/a.jpg", 3}, {"Photos/Trip/b.PNG", 5}, {"Photos/Trip/deeper/.hidden", 1}}));
    for (const auto& f : files) {
        EXPECT_EQ(f.path, (photos / f.relPath->substr(std::string("Photos/").size())).string());
        if (f.name == "b.PNG") {
            EXPECT_EQ(f.ext, "png");
        }
    }
    // A trailing separator names the same folder.
    EXPECT_EQ(joined_rel_paths(walk_folder(photos.string() + "/")), joined_rel_paths(files));
    EXPECT_TRUE(walk_folder(photos / "empty").empty());
}

TEST(FolderWalk, NameOrderGoesFolderByFolderInByteOrder) {
    using Names = std::vector<std::string>;
    const std::pair<Names, Names> cases[] = {
        // A folder's contents sit where its name falls, before longer names
        // that share its start, whatever byte follows in them.
        {{"D/a-b", "D/ab", "D/a/z", "D/a.txt"}, {"D/a/z", "D/a-b", "D/a.txt", "D/ab"}},
        {{"D/b/2", "D/a/9/x", "D/b/1", "D/a/10"}, {"D/a/10", "D/a/9/x", "D/b/1", "D/b/2"}},
        // Bytes, not letters: capitals first, UTF-8 by code point after ASCII.
        {{"D/été", "D/Zoo", "D/zoo", "D/ete"}, {"D/Zoo", "D/ete", "D/zoo", "D/été"}},
        {{"D/f0002", "D/f0010", "D/f0001"}, {"D/f0001", "D/f0002", "D/f0010"}},
        {{}, {}},
    };
    for (const auto& [given, expected] : cases) {
        std::vector<PickedFile> files;
        for (const auto& rel : given) files.push_back({rel.substr(rel.rfind('/') + 1), "", 0, "", "/x/" + rel, rel});
        Names got;
        for (const auto& f : in_name_order(files)) {
            got.push_back(f.relPath.value_or(""));
            EXPECT_EQ(f.path, "/x/" + got.back());  // each record moves whole
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(FolderWalk, FollowsLinksInsideOnceAndSkipsBrokenAndOutsideOnes) {
    TempDir dir;
    const fs::path root = dir.path() / "Root";
    write(root / "sub" / "f.txt", 4);
    write(dir.path() / "outside" / "o.bin", 7);
    fs::create_directory_symlink("..", root / "sub" / "up");        // a cycle back to Root
    fs::create_directory_symlink(root / "sub", root / "again");     // the same folder twice
    fs::create_symlink(root / "sub" / "f.txt", root / "link.txt");  // a link to a file
    fs::create_symlink(root / "missing", root / "broken");
    // Links out of the chosen folder, as a downloaded tree may hold them.
    fs::create_directory_symlink(dir.path() / "outside", root / "out");
    fs::create_symlink("../../outside/o.bin", root / "sub" / "climb.bin");
    fs::create_directory_symlink("/", root / "sub" / "everything");
    fs::create_directory_symlink(dir.path(), root / "parent");
    std::vector<std::string> skipped;
    auto files = walk_folder(root, &skipped);
    auto rels = by_rel_path(files);
    EXPECT_EQ(rels.size(), 2u) << joined_rel_paths(files);
    EXPECT_EQ(rels["Root/link.txt"], 4u);
    for (const auto& f : files) EXPECT_EQ(f.path.find("outside"), std::string::npos) << f.path;
    // The sub-folder's links are listed under the name it was reached by.
    auto count = [&](auto match) { return std::count_if(skipped.begin(), skipped.end(), match); };
    EXPECT_EQ(skipped.size(), 4u) << ::testing::PrintToString(skipped);
    EXPECT_EQ(count([](const std::string& s) { return s == "Root/out" || s == "Root/parent"; }), 2);
    EXPECT_EQ(count([](const std::string& s) { return s.ends_with("/climb.bin"); }), 1);
    EXPECT_EQ(count([](const std::string& s) { return s.ends_with("/everything"); }), 1);
    // f.txt is reached through "sub" or "again", whichever comes first.
    EXPECT_TRUE(rels.count("Root/sub/f.txt") || rels.count("Root/again/f.txt")) << joined_rel_paths(files);
    for (const auto& f : files)
        if (f.name == "link.txt") {
            EXPECT_EQ(f.path, (root / "link.txt").string());
        }
}

TEST(FolderWalk, AnUnreadableFolderAddsNothingAndIsReportedWhenAsked) {
    TempDir dir;
    const fs::path root = dir.path() / "R";
    write(root / "ok.txt", 1);
    write(root / "locked" / "secret.txt", 1);
    // Listable but not searchable: its names are read, their attributes not.
    write(root / "blind" / "seen.txt", 1);
    fs::permissions(root / "locked", fs::perms::none);
    fs::permissions(root / "blind", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir.path(), fs::perms::all);
    // Root reads everything; walk as an ordinary user.
    std::string rels = in_child([&] {
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) return std::string("setuid failed");
        std::vector<std::string> unreadable;
        std::string found = joined_rel_paths(walk_folder(root, nullptr, &unreadable));
        std::sort(unreadable.begin(), unreadable.end());
        for (const std::string& rel : unreadable) found += " !" + rel;
        return found + " | " + joined_rel_paths(walk_folder(root));
    });
    fs::permissions(root / "locked", fs::perms::owner_all);
    fs::permissions(root / "blind", fs::perms::owner_all);
    EXPECT_EQ(rels, "R/ok.txt; !R/blind/seen.txt !R/locked | R/ok.txt;");
}

TEST(FolderWalk, ARootWithoutANameGivesBareRelativePaths) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the root folder";
    TempDir dir;
    write(dir.path() / "top.txt", 1);
    write(dir.path() / "d" / "in.txt", 1);
    std::string rels = in_child([&] {
        if (::chroot(dir.path().c_str()) != 0 || ::chdir("/") != 0) return std::string("chroot failed");
        return joined_rel_paths(walk_folder("/"));
    });
    EXPECT_EQ(rels, "d/in.txt;top.txt;");
}

TEST(Pickers, NamesThatAreNotUtf8AreLeftOut) {
    TempDir dir;
    const fs::path folder = dir.path() / "F";
    write(folder / "good.txt", 1);
    write(folder / "bad\xff.txt", 1);
    write(folder / "sub\xfe" / "inner.txt", 1);
    EXPECT_EQ(joined_rel_paths(walk_folder(folder)), "F/good.txt;");
    EXPECT_EQ(files_from_choice({(folder / "bad\xff.txt").string()}).size(), 0u);
    // A receive folder that text cannot name would be created elsewhere.
    EXPECT_EQ(receive_folder_from_choice({(folder / "sub\xfe").string()}), std::nullopt);
    EXPECT_EQ(receive_folder_from_choice({folder.string()}), folder.string());
}

TEST(Pickers, AnswerForEachKindOfChoice) {
    TempDir dir;
    write(dir.path() / "one.txt", 2);
    write(dir.path() / "Docs" / "two.md", 3);
    const std::string one = (dir.path() / "one.txt").string(), docs = (dir.path() / "Docs").string();

    // Files: in order, folders and remote items left out, no relPath.
    auto files = files_from_choice({one, std::nullopt, docs, (dir.path() / "gone").string(), one});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, one);
    EXPECT_EQ(files[0].size, 2u);
    EXPECT_FALSE(files[0].relPath);
    EXPECT_TRUE(files_from_choice({}).empty());

    // Folder: cancelled is empty, a remote choice is an error, and so is a
    // folder with nothing to send (told apart from a cancel).
    EXPECT_TRUE(folder_from_choice({}).value().empty());
    EXPECT_FALSE(folder_from_choice({std::nullopt}).ok());
    fs::create_directories(dir.path() / "Vide" / "sous-dossier");
    auto empty = folder_from_choice({(dir.path() / "Vide").string()});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), EMPTY_FOLDER_ERROR);
    EXPECT_EQ(joined_rel_paths(folder_from_choice({docs}).value()), "Docs/two.md;");

    EXPECT_EQ(receive_folder_from_choice({}), std::nullopt);
    EXPECT_EQ(receive_folder_from_choice({std::nullopt}), std::nullopt);

    // A drop: files as they are, folders expanded.
    EXPECT_EQ(joined_rel_paths(files_from_drop({one, docs})), "<none>;Docs/two.md;");
}

}  // namespace
}  // namespace ondira
