/*
 * Covers the transfer history at two levels. The HistoryFormat tests convert between entries and
 * JSON text in memory, while the History tests add and load entries through a file in a temporary
 * home. Reading is strict about each entry but forgiving about the list: an entry that does not
 * fit is skipped, and only text that is not one JSON list fails as a whole. New entries go to the
 * front, so the oldest are at the end and drop off first.
 */
#include "store/history.h"

#include "temp_home.h"

namespace ondira {
namespace {

using testing::TempHome;
using History = TempHome;

// Sets each optional field and uses awkward values: accented letters, quotes to be escaped, and
// the largest 64-bit size, which a reader going through a double would round.
HistoryEntry full_entry() {
    return HistoryEntry{"k3x9a",
                        "r\xC3\xA9sum\xC3\xA9 \"final\".pdf",
                        "pdf",
                        18446744073709551615u,
                        "Bureau",
                        "quelques secondes",
                        "Mon-PC",
                        "completed",
                        "2024-05-01T10:00:00.000Z"};
}

// Leaves the three optional fields, from, status and timestamp, without a value. The id can be
// chosen so that many entries can be told apart.
HistoryEntry bare_entry(std::string id = "b1") {
    return HistoryEntry{id,           "notes",      "bin",       0, "192.168.1.20", "quelques secondes",
                        std::nullopt, std::nullopt, std::nullopt};
}

// The exact bytes expected for full_entry() followed by bare_entry(): two-space indent, accented
// letters unescaped, absent fields left out, and no final line break. The parsing and file tests
// use it too, so a change of format must be made here.
const std::string TWO_ENTRIES_FILE =
    "[\n"
    "  {\n"
    "    \"id\": \"k3x9a\",\n"
    "    \"name\": \"r\xC3\xA9sum\xC3\xA9 \\\"final\\\".pdf\",\n"
    "    \"ext\": \"pdf\",\n"
    "    \"size\": 18446744073709551615,\n"
    "    \"to\": \"Bureau\",\n"
    "    \"ago\": \"quelques secondes\",\n"
    "    \"from\": \"Mon-PC\",\n"
    "    \"status\": \"completed\",\n"
    "    \"timestamp\": \"2024-05-01T10:00:00.000Z\"\n"
    "  },\n"
    "  {\n"
    "    \"id\": \"b1\",\n"
    "    \"name\": \"notes\",\n"
    "    \"ext\": \"bin\",\n"
    "    \"size\": 0,\n"
    "    \"to\": \"192.168.1.20\",\n"
    "    \"ago\": \"quelques secondes\"\n"
    "  }\n"
    "]";

// Field order is part of the format, so the texts are compared whole rather than as parsed JSON.
TEST(HistoryFormat, WritesObjectsInFieldOrderAndOmitsAbsentFields) {
    EXPECT_EQ(serialize_history({full_entry(), bare_entry()}), TWO_ENTRIES_FILE);
    EXPECT_EQ(serialize_history({}), "[]");
    EXPECT_EQ(history_entry_to_json(bare_entry()).dump(),
              "{\"id\":\"b1\",\"name\":\"notes\",\"ext\":\"bin\",\"size\":0,"
              "\"to\":\"192.168.1.20\",\"ago\":\"quelques secondes\"}");
}

TEST(HistoryFormat, ReadsTheGoodEntriesOfAList) {
    // Only the members, without braces, so that a case can put more keys before or after them.
    const std::string bare =
        "\"id\": \"b1\", \"name\": \"notes\", \"ext\": \"bin\", \"size\": 0, "
        "\"to\": \"192.168.1.20\", \"ago\": \"quelques secondes\"";
    auto one = [](const std::string& members) { return "[{" + members + "}]"; };
    HistoryEntry from_only = bare_entry();
    from_only.from = "Mon-PC";

    // An empty expected list means that the text is read but no entry in it is good. No expected
    // list at all means that parsing must fail.
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::vector<HistoryEntry>> expected;
    };
    // An entry may also be an array, but only with all nine values in field order, null standing
    // for an absent one; eight values are not enough. The size cases replace the first "0," in
    // bare, which is the size, since the 0 in the address is followed by a quote.
    // 18446744073709551616 is one more than 64 bits can hold. In the case of bad entries among
    // good ones, substr(1) drops the opening bracket of the two-entry file so that its entries
    // continue the list: 7 and the size of -1 are skipped, three entries remain.
    const std::vector<Case> cases = {
        {"written form", TWO_ENTRIES_FILE, std::vector{full_entry(), bare_entry()}},
        {"mark and white space", "\xEF\xBB\xBF \n" + TWO_ENTRIES_FILE + "\n\n",
         std::vector{full_entry(), bare_entry()}},
        {"empty list", "[]", std::vector<HistoryEntry>{}},
        {"optionals absent", one(bare), std::vector{bare_entry()}},
        {"optionals null", one(bare + ", \"from\": null, \"status\": null, \"timestamp\": null"),
         std::vector{bare_entry()}},
        {"one optional", one(bare + ", \"from\": \"Mon-PC\", \"status\": null"), std::vector{from_only}},
        {"path and other keys dropped", one("\"path\": \"/tmp/notes\", \"x\": {}, " + bare), std::vector{bare_entry()}},
        {"array element",
         "[[\"b1\", \"notes\", \"bin\", 0, \"192.168.1.20\", \"quelques secondes\", \"Mon-PC\", "
         "null, null]]",
         std::vector{from_only}},
        {"array element of eight",
         "[[\"b1\", \"notes\", \"bin\", 0, \"192.168.1.20\", \"quelques secondes\", null, null]]",
         std::vector<HistoryEntry>{}},
        {"one element lacks ago",
         "[" + one(bare).substr(1, one(bare).size() - 2) +
             ", {\"id\": \"b2\", \"name\": \"n\", \"ext\": \"bin\", \"size\": 1, \"to\": \"x\"}]",
         std::vector{bare_entry()}},
        {"bad entries among good ones",
         "[{" + bare + "}, 7, {" + std::string(bare).replace(bare.find("0,"), 1, "-1") + "}, " +
             TWO_ENTRIES_FILE.substr(1),
         std::vector{bare_entry(), full_entry(), bare_entry()}},
        {"size fraction", one(std::string(bare).replace(bare.find("0,"), 1, "1.5")), std::vector<HistoryEntry>{}},
        {"size negative", one(std::string(bare).replace(bare.find("0,"), 1, "-1")), std::vector<HistoryEntry>{}},
        {"size text", one(std::string(bare).replace(bare.find("0,"), 1, "\"12\"")), std::vector<HistoryEntry>{}},
        {"size null", one(std::string(bare).replace(bare.find("0,"), 1, "null")), std::vector<HistoryEntry>{}},
        {"size beyond 64 bits", one(std::string(bare).replace(bare.find("0,"), 1, "18446744073709551616")),
         std::vector<HistoryEntry>{}},
        {"optional of wrong type", one(bare + ", \"status\": 1"), std::vector<HistoryEntry>{}},
        {"repeated key", one(bare + ", \"name\": \"other\""), std::vector<HistoryEntry>{}},
        {"repeated optional", one(bare + ", \"from\": null, \"from\": null"), std::vector<HistoryEntry>{}},
        {"object instead of list", "{" + bare + "}", std::nullopt},
        {"element not a record", "[1]", std::vector<HistoryEntry>{}},
        {"trailing text", TWO_ENTRIES_FILE + "]", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = parse_history_text(c.text);
        if (c.expected) {
            // Stops the test on a failed parse, before value() is asked for a list that is not
            // there.
            ASSERT_TRUE(parsed.ok()) << c.what << ": " << parsed.error();
            EXPECT_EQ(parsed.value(), *c.expected) << c.what;
        } else {
            EXPECT_FALSE(parsed.ok()) << c.what;
        }
    }
}

TEST(HistoryFormat, EntryConversionErrorsSayWhatIsWrong) {
    // Going through text gives a plain nlohmann::json that can be edited, whatever type
    // history_entry_to_json returns.
    nlohmann::json entry = nlohmann::json::parse(history_entry_to_json(bare_entry()).dump());
    entry["size"] = -1;
    EXPECT_EQ(history_entry_from_json(entry).error(), "`size` must be a whole number from 0 to 18446744073709551615");
    // The same entry is used again, now with no size at all, which is reported differently from a
    // wrong size.
    entry.erase("size");
    EXPECT_EQ(history_entry_from_json(entry).error(), "missing key `size`");
    EXPECT_FALSE(history_entry_from_json(nlohmann::json("entry")).ok());
}

// The entry is read from JSON with a null and a path, and neither may reach the file. It is added
// first and full_entry() second, yet the file lists full_entry() first.
TEST_F(History, FirstEntryCreatesTheFileWithoutPathOrNulls) {
    EXPECT_TRUE(load_history().empty());
    auto entry = history_entry_from_json(nlohmann::json::parse(
        R"({"id": "b1", "name": "notes", "ext": "bin", "size": 0, "to": "192.168.1.20",
            "ago": "quelques secondes", "from": null, "path": "/home/u/notes"})"));
    ASSERT_TRUE(entry.ok()) << entry.error();
    add_history_entry(*entry);
    add_history_entry(full_entry());
    // Makes sure both entries are written before the file itself is read, so the check does not
    // depend on when adding writes.
    flush_history();
    EXPECT_EQ(file_bytes(app_data() / "history.json"), TWO_ENTRIES_FILE);
    EXPECT_EQ(load_history(), (std::vector{full_entry(), bare_entry()}));
    EXPECT_EQ(folder_names(app_data()), std::vector<std::string>{"history.json"});
}

// The file starts full with e0 to e199, newest first. Adding one makes 201, so the last is cut: e0
// moves to index 1 and e198 becomes the last.
TEST_F(History, AddingKeepsTheNewest200) {
    std::vector<HistoryEntry> stored;
    for (int i = 0; i < 200; ++i) stored.push_back(bare_entry("e" + std::to_string(i)));
    replace_store_file(app_data() / "history.json", serialize_history(stored));

    add_history_entry(bare_entry("new"));
    auto after = load_history();
    ASSERT_EQ(after.size(), 200u);
    EXPECT_EQ(after.front().id, "new");
    EXPECT_EQ(after[1].id, "e0");
    EXPECT_EQ(after.back().id, "e198");  // e199, the oldest, is gone

    // Reading applies no limit.
    stored.push_back(bare_entry("e200"));
    // The added entry went to the store and not into this vector, which holds e0 to e200, 201
    // entries in all. Loading returns them all, since the limit is applied when adding.
    replace_store_file(app_data() / "history.json", serialize_history(stored));
    EXPECT_EQ(load_history().size(), 201u);
}

// The text is a valid list, but its only entry lacks `ago` and is skipped. Loading therefore gives
// nothing, and the next add does not bring the skipped entry back.
TEST_F(History, UnreadableFileIsReplacedByTheNewEntryAlone) {
    write_file(app_data() / "history.json",
               "[{\"id\": \"a\", \"name\": \"n\", \"ext\": \"bin\", \"size\": 1, \"to\": \"x\"}]");
    EXPECT_TRUE(load_history().empty());
    add_history_entry(bare_entry());
    EXPECT_EQ(load_history(), std::vector{bare_entry()});
}

TEST_F(History, WithoutAppDataFolderNothingIsStored) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With neither variable set there is no folder to store in. Adding must still return normally,
    // later loads stay empty, and no file may appear in the test's root.
    add_history_entry(bare_entry());
    EXPECT_TRUE(load_history().empty());
    EXPECT_EQ(folder_names(root()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ondira
