/*
 * Checks the text form of the received and sent counters, then the store that keeps them in
 * stats.json. The two format tests work on strings alone, while the fixture tests each run in a
 * temporary folder. There record_stats adds to the totals that load_stats returns, and flush_stats
 * has to come before the file's bytes are compared.
 */
#include "store/stats.h"

#include <limits>
#include <thread>

#include "temp_home.h"

namespace ondira {

// GoogleTest finds this by argument-dependent lookup, which does not search the unnamed namespace
// below, so it stays in ondira. Failed comparisons then print both numbers.
void PrintTo(const Counters& c, std::ostream* out) { *out << "{received " << c.received << ", sent " << c.sent << "}"; }

namespace {

using testing::TempHome;
using StatsStore = TempHome;

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(StatsFormat, WritesTwoKeysPrettyPrinted) {
    EXPECT_EQ(serialize_stats({0, 0}), "{\n  \"received\": 0,\n  \"sent\": 0\n}");
    // The largest value must come out digit for digit; a detour through double would round it up
    // to 18446744073709551616.
    EXPECT_EQ(serialize_stats({MAX, 42}), "{\n  \"received\": 18446744073709551615,\n  \"sent\": 42\n}");
    EXPECT_EQ(stats_to_json(Stats{1, 2, "\xE2\x80\x94"}).dump(),
              "{\"received\":1,\"sent\":2,\"network\":\"\xE2\x80\x94\"}");
}

TEST(StatsFormat, EachCounterIsReadOnItsOwn) {
    struct Case {
        const char* what;
        std::string text;
        Counters expected;
    };
    // A bad value costs only its own counter, while text that is not exactly one JSON object gives
    // zero for both. A number one past MAX reads as 0 and is not clamped, and a key given twice
    // reads as 0, neither its first nor its last value.
    const std::vector<Case> cases = {
        {"written form", "{\n  \"received\": 5,\n  \"sent\": 7\n}", {5, 7}},
        {"mark and white space", "\xEF\xBB\xBF\xEF\xBB\xBF\n {\"sent\": 7, \"received\": 5} \n", {5, 7}},
        {"third key", "{\"received\": 5, \"sent\": 7, \"network\": \"1 Gbps\"}", {5, 7}},
        {"largest", "{\"received\": 18446744073709551615, \"sent\": 0}", {MAX, 0}},
        {"negative and text", "{\"received\": -5, \"sent\": \"12\"}", {0, 0}},
        {"fraction", "{\"received\": 1.5, \"sent\": 3}", {0, 3}},
        {"beyond 64 bits", "{\"received\": 18446744073709551616, \"sent\": 3}", {0, 3}},
        {"missing key", "{\"sent\": 3}", {0, 3}},
        {"repeated key", "{\"received\": 1, \"received\": 2, \"sent\": 3}", {0, 3}},
        {"not an object", "[5, 7]", {0, 0}},
        {"trailing text", "{\"received\": 5, \"sent\": 7} 0", {0, 0}},
        {"not JSON", "received=5", {0, 0}},
        {"empty", "", {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_stats_text(c.text), c.expected) << c.what;
}

TEST_F(StatsStore, RecordingAddsRewritesAndDropsOtherKeys) {
    EXPECT_EQ(load_stats(), (Counters{0, 0}));
    record_stats(10, 0);
    flush_stats();
    EXPECT_EQ(file_bytes(app_data() / "stats.json"), "{\n  \"received\": 10,\n  \"sent\": 0\n}");

    // The stored 4 plus the 6 recorded next gives 10, so the addition must start from the edited
    // file.
    replace_store_file(app_data() / "stats.json", "{\"received\": 10, \"sent\": 4, \"extra\": true}");
    record_stats(0, 6);
    flush_stats();
    EXPECT_EQ(file_bytes(app_data() / "stats.json"), "{\n  \"received\": 10,\n  \"sent\": 10\n}");
    EXPECT_EQ(folder_names(app_data()), std::vector<std::string>{"stats.json"});
}

TEST_F(StatsStore, CountersSaturateInsteadOfWrapping) {
    struct Case {
        Counters stored;
        std::uint64_t received, sent;
        Counters expected;
    };
    // Plain 64-bit addition would turn MAX - 1 plus 2 into 0, and 5 plus MAX into 4. The last row
    // lands exactly on MAX.
    const std::vector<Case> cases = {
        {{MAX, MAX}, 1, 1, {MAX, MAX}},
        {{MAX - 1, 5}, 2, MAX, {MAX, MAX}},
        {{MAX - 2, 0}, 2, 0, {MAX, 0}},
    };
    for (const Case& c : cases) {
        replace_store_file(app_data() / "stats.json", serialize_stats(c.stored));
        record_stats(c.received, c.sent);
        EXPECT_EQ(load_stats(), c.expected);
    }
}

TEST_F(StatsStore, SimultaneousCompletionsAreAllCounted) {
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([] {
            // Both amounts go in one call, so sent is three times received after any number of
            // whole updates; the reader relies on this.
            for (int i = 0; i < PER_THREAD; ++i) record_stats(1, 3);
        });
    // A reader alongside the writers must always see whole updates.
    bool reader_saw_bad_file = false;
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            Counters c = load_stats();
            if (c.sent != 3 * c.received) reader_saw_bad_file = true;
        }
    });
    // The flag is a plain bool because only the reader sets it and it is examined after the join.
    // A lost update would leave less than 320 received and 960 sent.
    for (auto& t : threads) t.join();
    reader.join();
    EXPECT_EQ(load_stats(), (Counters{THREADS * PER_THREAD, 3 * THREADS * PER_THREAD}));
    EXPECT_FALSE(reader_saw_bad_file);
    flush_stats();
    EXPECT_EQ(file_bytes(app_data() / "stats.json"), serialize_stats({THREADS * PER_THREAD, 3 * THREADS * PER_THREAD}));
    EXPECT_EQ(folder_names(app_data()), std::vector<std::string>{"stats.json"});
}

TEST_F(StatsStore, WithoutAppDataFolderNothingIsStored) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    record_stats(5, 5);
    // The amounts are not kept in memory either.
    EXPECT_EQ(load_stats(), (Counters{0, 0}));
    EXPECT_EQ(folder_names(root()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ondira
