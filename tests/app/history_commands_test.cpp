// The history commands through the real command table, as the page uses
// them: the entries of many files arrive in one call, newest first.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_bridge.h"
#include "store/history.h"
#include "support/files.h"
#include "support/scoped_home.h"

namespace ondira {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Builds a record with the keys the history command is given here; only the id varies and the name
// follows it, so "b" gives "b.jpg". Tests spoil a copy by changing or erasing one key.
json entry(const std::string& id) {
    return {{"id", id},        {"name", id + ".jpg"},        {"ext", "jpg"},         {"size", 102400},
            {"to", "Atelier"}, {"ago", "quelques secondes"}, {"status", "completed"}};
}

// Ids count up from zero in list order, so entries(3, "s") holds s0, s1 and s2, and the index in
// an error message can be matched to a record.
json entries(std::size_t n, const std::string& prefix) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(entry(prefix + std::to_string(i)));
    return list;
}

class HistoryCommands : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the flush happens while the temporary
    // folder and the scoped home still stand.
    void TearDown() override { flush_history(); }

    // The reply lands in a local captured by reference, so this fits only commands that answer
    // before dispatch returns. Without an answer the expectation fails and the caller gets a
    // failed result instead of an empty optional.
    CommandResult run(const std::string& name, const json& args) {
        std::optional<CommandResult> out;
        dispatch(table_, AppHandle{}, name, args, [&](CommandResult r) { out = std::move(r); });
        EXPECT_TRUE(out.has_value()) << name << " did not answer at once";
        return out ? std::move(*out) : CommandResult(fail("no answer"));
    }

    // Keeps the order of the reply, which is what the tests compare. A failed get_history is
    // reported and gives an empty list, so listed.value() is not reached without a value.
    std::vector<std::string> ids() {
        CommandResult listed = run("get_history", json::object());
        EXPECT_TRUE(listed.ok());
        std::vector<std::string> out;
        if (listed.ok())
            for (const auto& e : listed.value()) out.push_back(e["id"].get<std::string>());
        return out;
    }

    // Declaration order matters: home_ needs the path of dir_, and destruction in reverse ends the
    // scoped home before its folder goes.
    testing::TempDir dir_{"ondira-history-commands"};
    testing::ScopedHome home_{dir_.path(), "Poste-Salon"};
    CommandTable table_ = build_command_table();
};

TEST_F(HistoryCommands, ManyEntriesGoInFrontInTheirOrderAndTheFileKeepsItsFormat) {
    ASSERT_TRUE(run("add_history_entry", {{"entry", entry("old")}}).ok());
    ASSERT_TRUE(run("add_history_entries", {{"entries", json::array({entry("b"), entry("a")})}}).ok());
    // An empty list is a valid call and must leave the history as it was.
    ASSERT_TRUE(run("add_history_entries", {{"entries", json::array()}}).ok());
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a", "old"}));

    // The same file as three single additions, oldest first, would write.
    flush_history();
    // Built in the expected final order and passed through the same parser and serializer, so the
    // comparison covers the whole text of the file.
    std::vector<HistoryEntry> expected;
    for (const char* id : {"b", "a", "old"}) expected.push_back(history_entry_from_json(entry(id)).value());
    EXPECT_EQ(testing::read_file(dir_.path() / "config" / "Ondira" / "history.json"), serialize_history(expected));

    // A full list pushes every older entry out; the newest come first.
    ASSERT_TRUE(run("add_history_entries", {{"entries", entries(HISTORY_LIMIT, "n")}}).ok());
    // Three entries were there and 200 more came in, yet the size stays at the limit: n0 leads,
    // n199 closes, and b, a and old are gone.
    std::vector<std::string> after = ids();
    ASSERT_EQ(after.size(), HISTORY_LIMIT);
    EXPECT_EQ(after.front(), "n0");
    EXPECT_EQ(after.back(), "n" + std::to_string(HISTORY_LIMIT - 1));
}

TEST_F(HistoryCommands, ABadListIsRefusedWholeAndAddsNothing) {
    // Spoiled at index 1, behind a good record, so a command that added entries while checking
    // them would leave s0 behind. The expected "entry 1" also fixes that counting starts at zero.
    json bad_size = entries(3, "s");
    bad_size[1]["size"] = -1;
    json missing_name = entries(2, "m");
    missing_name[1].erase("name");
    const struct {
        const char* what;
        json args;
        const char* error;
    } cases[] = {
        {"no entries key", json::object(), "missing required key"},
        {"null", {{"entries", nullptr}}, "expected a record, got null"},
        {"an object", {{"entries", entry("x")}}, "expected a list of history entries"},
        {"a text", {{"entries", "x"}}, "expected a list of history entries"},
        {"one bad size among good ones", {{"entries", bad_size}}, "entry 1: `size` must be a whole number"},
        {"one entry without its name", {{"entries", missing_name}}, "entry 1: missing key `name`"},
        {"more than the history keeps",
         {{"entries", entries(HISTORY_LIMIT + 1, "t")}},
         "at most 200 history entries, got 201"},
    };
    // One entry stands before the first bad call; finding it alone after each case shows that
    // nothing was added and nothing lost.
    ASSERT_TRUE(run("add_history_entry", {{"entry", entry("kept")}}).ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandResult r = run("add_history_entries", c.args);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        EXPECT_EQ(ids(), std::vector<std::string>{"kept"});
    }
}

}  // namespace
}  // namespace ondira
