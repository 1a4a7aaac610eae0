/*
 * Exercises the file functions beneath the stores: reading a file as UTF-8 text, trimming that
 * text before it is parsed, and replacing a file in one step. The write tests list the folder
 * afterwards, since a leftover temporary would show up there. The last test runs reads against
 * writes from another thread.
 */
#include "store/store_file.h"

#include <atomic>
#include <thread>

#include "temp_home.h"

namespace ondira {
namespace {

using testing::TempHome;
using StoreFile = TempHome;

TEST_F(StoreFile, ReadsWholeValidUtf8AndRefusesTheRest) {
    write_file(root() / "ok", "\xEF\xBB\xBF{\"a\": \"\xC3\xA9t\xC3\xA9\"}\n");
    // In UTF-8 the byte E9 opens a three-byte sequence, and the letter t cannot continue it, so
    // the whole file is refused.
    write_file(root() / "latin1", "{\"a\": \"\xE9t\xE9\"}");
    // The leading mark and the final newline come back untouched; removing them is the job of
    // strip_bom_and_space.
    EXPECT_EQ(read_text_file(root() / "ok"), "\xEF\xBB\xBF{\"a\": \"\xC3\xA9t\xC3\xA9\"}\n");
    EXPECT_EQ(read_text_file(root() / "latin1"), std::nullopt);
    EXPECT_EQ(read_text_file(root() / "missing"), std::nullopt);
    EXPECT_EQ(read_text_file(root()), std::nullopt);  // a folder
}

TEST(StripBomAndSpace, SkipsMarksThenUnicodeWhiteSpace) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Marks go first, then white space at both ends, and the order shows: a mark behind a space is
    // kept. Space inside the text stays.
    const std::vector<Case> cases = {
        {"{}", "{}"},
        {"\xEF\xBB\xBF{}", "{}"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF\r\n\n  {}\n\n", "{}"},
        {"\xC2\xA0\xE3\x80\x80\t{}\xE2\x80\xA8\xC2\x85\v\f", "{}"},  // NBSP, ideographic, LS, NEL
        {"\xE2\x80\x8B{}", "\xE2\x80\x8B{}"},                        // U+200B is not white space
        {" \xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},                       // a mark after white space stays
        {"{ }", "{ }"},
        {"\xEF\xBB\xBF \n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_bom_and_space(c.text), c.expected) << c.text;
}

TEST_F(StoreFile, AtomicWriteCreatesFoldersAndLeavesExactlyTheBytes) {
    auto path = root() / "a" / "b" / "settings.json";
    ASSERT_TRUE(write_file_atomically(path, "first, longer content"));
    // The new content is shorter, so a tail of the old one would show if the file were overwritten
    // without being cut.
    ASSERT_TRUE(write_file_atomically(path, "second"));
    EXPECT_EQ(file_bytes(path), "second");
    EXPECT_EQ(folder_names(path.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST_F(StoreFile, FailedWriteReportsFalseAndLeavesNoTemporary) {
    // The target is a folder: the rename must fail, and the temporary go.
    std::filesystem::create_directories(root() / "store" / "stats.json" / "inside");
    EXPECT_FALSE(write_file_atomically(root() / "store" / "stats.json", "{}"));
    EXPECT_EQ(folder_names(root() / "store"), std::vector<std::string>{"stats.json"});

    // The folder cannot be created because a file is in its place.
    write_file(root() / "blocker", "x");
    EXPECT_FALSE(write_file_atomically(root() / "blocker" / "history.json", "[]"));
    EXPECT_EQ(file_bytes(root() / "blocker"), "x");
}

TEST_F(StoreFile, ReaderOverlappingWritesSeesOldOrNewFileNeverPart) {
    auto path = root() / "history.json";
    // Different letters and lengths make a mixed, cut or empty read equal to neither string.
    const std::string a(300000, 'a');
    const std::string b(200000, 'b');
    // The file must exist before the writer starts, because the loop below counts a missing file
    // as bad.
    ASSERT_TRUE(write_file_atomically(path, a));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Even rounds write b and odd ones a, so every write changes the content, starting from a.
        for (int i = 0; i < 60; ++i) write_file_atomically(path, i % 2 ? a : b);
        done = true;
    });
    int bad = 0;
    int reads = 0;
    while (!done) {
        auto text = read_text_file(path);
        ++reads;
        if (!text || (*text != a && *text != b)) ++bad;
    }
    writer.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_EQ(folder_names(root()), std::vector<std::string>{"history.json"});
}

}  // namespace
}  // namespace ondira
