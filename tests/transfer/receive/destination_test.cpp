/*
 * Checks how a received file's name is turned into a place on disk that no other reception is
 * using. sanitize_relative_path strips a raw name down to a relative path, and choose_destination
 * then numbers a full path until it is free. Free means absent from disk and from a shared set of
 * reserved names, where the choice stays until release_destination gets the same path and digest.
 * The remaining tests cover the partial file names, which are pure string rules over digest, size
 * or id.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "transfer/engine_support.h"
#include "transfer/receive/destination.h"
#include "transfer/receive/partials.h"

namespace ondira {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A bad segment is dropped whole, not repaired, and ".." is dropped without being resolved:
// "a/./b//c\..\d.txt" keeps c and gives a/b/c/d.txt. When no segment survives, as with "C:x.dll",
// the name falls back to received.bin.
TEST(SanitizeRelativePath, KeepsOnlyPlainSegments) {
    struct Case {
        // A std::string with an explicit length carries the names with an embedded NUL, which a
        // plain literal would cut short.
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"../../evil.txt", "evil.txt"},
        {"C:\\Windows\\x.dll", "Windows/x.dll"},
        {"C:x.dll", "received.bin"},
        {"", "received.bin"},
        {"/", "received.bin"},
        {".", "received.bin"},
        {"..", "received.bin"},
        {"\\\\server\\share\\f.txt", "server/share/f.txt"},
        {"/etc/passwd", "etc/passwd"},
        {"Photos/2024/a.jpg", "Photos/2024/a.jpg"},
        {"a/./b//c\\..\\d.txt", "a/b/c/d.txt"},
        {"stream.txt:hidden", "received.bin"},
        {std::string("evil\0.txt/x.txt", 15), "x.txt"},
        {std::string("dir/\0", 5), "dir"},
        {std::string("\0", 1), "received.bin"},
        {"...", "..."},
        {"ok name (1).txt", "ok name (1).txt"},
        // the receptions' own partial folder is out of a peer's reach
        {".ondira-partial/0123.part", "0123.part"},
        {"a/.ondira-partial\\x", "a/x"},
        {".ondira-partial", "received.bin"},
        {".ondira-partial-not", ".ondira-partial-not"},
    };
    for (const auto& c : cases) {
        fs::path got = sanitize_relative_path(c.name);
        EXPECT_EQ(got.string(), c.expected) << "name: " << c.name;
        // An absolute right-hand side replaces the left one in path's operator/, so a root left
        // here would take the file out of the folder it is joined to.
        EXPECT_FALSE(got.has_root_path()) << c.name;
        for (const auto& part : got) EXPECT_NE(part, "..") << c.name;
    }
}

TEST(ChooseDestination, NumbersCollisionsBeforeTheLastExtension) {
    TempDir dir;
    const fs::path d = dir.path();
    struct Case {
        std::vector<std::string> present;
        std::string candidate;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "photo.jpg", "photo.jpg"},
        {{"photo.jpg"}, "photo.jpg", "photo (1).jpg"},
        {{"photo.jpg", "photo (1).jpg"}, "photo.jpg", "photo (2).jpg"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
        {{"README"}, "README", "README (1)"},
        {{".bashrc"}, ".bashrc", ".bashrc (1)"},
        {{"received.bin"}, "received.bin", "received (1).bin"},
    };
    for (const auto& c : cases) {
        // Folder and reservations start afresh for each row, so the number depends only on that
        // row's present files.
        fs::remove_all(d / "case");
        fs::create_directories(d / "case");
        for (const auto& p : c.present) test::write_bytes(d / "case" / p, {1});
        Locked<std::set<std::string>> reserved;
        fs::path got = choose_destination(reserved, d / "case" / c.candidate, "");
        EXPECT_EQ(got, d / "case" / c.expected) << c.candidate;
        // One choice reserves two names, the destination and its partial, here photo.jpg and
        // photo.jpg.nohash.part for the first row.
        EXPECT_EQ(reserved.snapshot(), (std::set<std::string>{got.native(), partial_path(got, "").native()}));
        release_destination(reserved, got, "");
        EXPECT_TRUE(reserved.snapshot().empty());
    }
}

TEST(ChooseDestination, AnyEntryOrReservationTakesTheName) {
    TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "folder.txt");
    fs::create_symlink(d / "nowhere", d / "link.txt");  // dangling
    Locked<std::set<std::string>> reserved;
    EXPECT_EQ(choose_destination(reserved, d / "folder.txt", ""), d / "folder (1).txt");
    // The link's target does not exist, so a check that follows links would call this name free.
    EXPECT_EQ(choose_destination(reserved, d / "link.txt", ""), d / "link (1).txt");
    // Nothing on disk yet, but the first reception holds the name.
    EXPECT_EQ(choose_destination(reserved, d / "a.txt", ""), d / "a.txt");
    EXPECT_EQ(choose_destination(reserved, d / "a.txt", ""), d / "a (1).txt");
    EXPECT_EQ(choose_destination(reserved, d / "a.txt", ""), d / "a (2).txt");
    // Only the plain name is given back. The search starts from it again, so it is found although
    // (1) and (2) are still held.
    release_destination(reserved, d / "a.txt", "");
    EXPECT_EQ(choose_destination(reserved, d / "a.txt", ""), d / "a.txt");
}

// No file is created here, so the names differ only if looking a name up and reserving it happen
// as one step under the set's lock.
TEST(ChooseDestination, SimultaneousReceptionsNeverShareAName) {
    TempDir dir;
    Locked<std::set<std::string>> reserved;
    constexpr int kThreads = 8;
    // Sized before the threads start, so each one writes its own element without a lock.
    std::vector<fs::path> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { got[i] = choose_destination(reserved, dir.path() / "a.txt", ""); });
    for (auto& t : threads) t.join();
    std::set<fs::path> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
    EXPECT_TRUE(distinct.count(dir.path() / "a.txt"));
    EXPECT_TRUE(distinct.count(dir.path() / "a (1).txt"));
}

TEST(PartialPath, EmbedsTheFirstSixteenDigestCharacters) {
    const fs::path dest = "/r/photo (1).jpg";
    const std::string digest(64, 'a');
    EXPECT_EQ(partial_path(dest, digest), "/r/photo (1).jpg.aaaaaaaaaaaaaaaa.part");
    EXPECT_EQ(partial_path(dest, ""), "/r/photo (1).jpg.nohash.part");
    EXPECT_EQ(partial_path(dest, "abc"), "/r/photo (1).jpg.abc.part");
    EXPECT_EQ(partial_path(dest, "ABCDEF0123456789FFFF"), "/r/photo (1).jpg.ABCDEF0123456789.part");
}

// A whole digest is 64 lowercase hex digits; 63 digits or uppercase ones give no name. The check
// also keeps separators and ".." out of the file name.
TEST(PartialName, OnlyAWholeDigestNamesAResumablePartial) {
    const std::string digest(64, 'a');
    EXPECT_EQ(resumable_partial_name(digest, 5000), digest + "-5000.part");
    EXPECT_EQ(resumable_partial_name(digest, 0), digest + "-0.part");
    for (const std::string& bad :
         std::vector<std::string>{"", "/../../../../x", "abc/def", "..", "g", "12 34", "ab\\cd", "é",
                                  std::string("ab\0cd", 5), "0x12", digest.substr(1), std::string(64, 'A')}) {
        EXPECT_EQ(resumable_partial_name(bad, 1), std::nullopt) << bad;
    }
    EXPECT_EQ(private_partial_name("id-1"), "nohash-id-1.part");
}

TEST(PartialName, NamesOfEarlierPartialsAreRecognisedAndNeverGivenToAReceivedFile) {
    struct Case {
        const char* name;
        bool old_partial;
    };
    const Case cases[] = {
        {"x.0123456789abcdef.part", true},
        {"x.0123456789ABCDEF.part", true},
        {"x.nohash.part", true},
        {".0123456789abcdef.part", true},
        {"x.0123456789abcde.part", false},
        {"x.0123456789abcdeg.part", false},
        {"x.0123456789abcdef.part2", false},
        {"video.part", false},
        {"x.0123456789abcdef (1).part", false},
    };
    TempDir dir;
    // Shared by all rows, unlike in the collision test above, because the last check relies on
    // what the first row reserved.
    Locked<std::set<std::string>> reserved;
    for (const Case& c : cases) {
        EXPECT_EQ(looks_like_old_partial(c.name), c.old_partial) << c.name;
        fs::path got = choose_destination(reserved, dir.path() / c.name, std::string(64, 'a'));
        // An old partial's name is passed over even when it is free. The number goes before
        // ".part", so the digits no longer touch the suffix and the pattern stops matching.
        EXPECT_FALSE(looks_like_old_partial(got.filename().native())) << c.name << " -> " << got;
    }
    EXPECT_EQ(choose_destination(reserved, dir.path() / "x.0123456789abcdef.part", "").filename(),
              "x.0123456789abcdef (2).part");  // (1) is reserved above
}

}  // namespace
}  // namespace ondira
