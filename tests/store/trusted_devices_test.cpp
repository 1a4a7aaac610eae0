// The store of paired devices: what it keeps, what it forgives in a damaged
// file, and that a kill in the middle of a burst of changes leaves it whole.
#include "store/trusted_devices.h"

#include <signal.h>
#include <stdlib.h>

#include <thread>

#include "store/store_file.h"
#include "support/child_process.h"
#include "temp_home.h"

namespace ondira {
namespace {

using testing::TempHome;
using TrustedStore = TempHome;
using namespace std::chrono_literals;

PublicKey key_of(std::uint8_t seed) {
    PublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
    return key;
}

TrustedDevice device(std::string id, std::uint8_t seed, std::uint64_t paired = 1000) {
    return TrustedDevice{std::move(id), "Bureau", key_of(seed), "3f2a 9c01 77be 04d2", paired, paired};
}

TEST_F(TrustedStore, AddsReplacesFindsAndRemoves) {
    EXPECT_TRUE(load_trusted_devices().empty());
    ASSERT_TRUE(add_trusted_device(device("a", 1)));
    ASSERT_TRUE(add_trusted_device(device("b", 2)));
    EXPECT_EQ(find_trusted_device("a"), device("a", 1));
    EXPECT_EQ(find_trusted_key(key_of(2))->id, "b");
    EXPECT_FALSE(find_trusted_key(key_of(3)));

    // Pairing again with the same id and key replaces the entry (a new
    // name); the same key under a new id (the other side lost its id file)
    // replaces the old id. Another key never takes a paired id over: the
    // user removes the old entry first.
    TrustedDevice renamed = device("a", 1);
    renamed.name = "Salon";
    ASSERT_TRUE(add_trusted_device(renamed));
    Status taken = add_trusted_device(device("a", 4));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error_code(), ErrorCode::peer_key_changed);
    EXPECT_EQ(find_trusted_device("a")->key, key_of(1));
    ASSERT_TRUE(add_trusted_device(device("c", 2)));
    auto all = load_trusted_devices();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, "c");
    EXPECT_EQ(all[1], renamed);

    EXPECT_TRUE(remove_trusted_device("a"));
    EXPECT_FALSE(remove_trusted_device("a"));
    EXPECT_FALSE(remove_trusted_device("unknown"));
    EXPECT_EQ(load_trusted_devices().size(), 1u);
}

TEST_F(TrustedStore, LastSeenIsWrittenAtMostOnceAMinute) {
    ASSERT_TRUE(add_trusted_device(device("a", 1, 1000)));
    struct Step {
        std::uint64_t now;
        std::uint64_t stored;
    };
    const std::vector<Step> steps = {
        {1000 + LAST_SEEN_RESOLUTION_MS - 1, 1000},
        {1000 + LAST_SEEN_RESOLUTION_MS, 1000 + LAST_SEEN_RESOLUTION_MS},
        {500, 500},  // a clock set back is followed, not ignored for ever
    };
    for (const Step& s : steps) {
        touch_trusted_device("a", s.now);
        EXPECT_EQ(find_trusted_device("a")->last_seen, s.stored) << s.now;
    }
    touch_trusted_device("unknown", 99999999);  // nothing to do, nothing added
    EXPECT_EQ(load_trusted_devices().size(), 1u);
}

TEST_F(TrustedStore, ABadEntryCostsOnlyItself) {
    const std::string good = serialize_trusted_devices({device("a", 1)});
    const std::string good_entry = good.substr(1, good.size() - 2);
    const std::string key = key_to_hex(key_of(9));
    const std::string text = "[" + good_entry + ",\n{\"id\": \"b\", \"name\": \"X\", \"key\": \"" + key.substr(2) +
                             "\", \"fingerprint\": \"\", \"paired\": 1, \"last_seen\": 1}"  // short key
                             ",\n{\"id\": \"c\", \"name\": \"X\", \"key\": \"" +
                             std::string(64, 'G') +
                             "\", \"fingerprint\": \"\", \"paired\": 1, \"last_seen\": 1}"  // not hex
                             ",\n{\"id\": \"\", \"name\": \"X\", \"key\": \"" +
                             key +
                             "\", \"fingerprint\": \"\", \"paired\": 1, \"last_seen\": 1}"  // empty id
                             ",\n{\"id\": \"d\", \"name\": \"X\", \"key\": \"" +
                             key +
                             "\", \"fingerprint\": \"\", \"paired\": -1, \"last_seen\": 1}"  // negative date
                             ",\n{\"id\": \"e\", \"key\": \"" +
                             key +
                             "\"}"  // missing fields
                             ",\n42, null, [1, 2]"
                             ",\n{\"id\": \"a\", \"name\": \"Y\", \"key\": \"" +
                             key +
                             "\", \"fingerprint\": \"\", \"paired\": 1, \"last_seen\": 1}"  // repeated id
                             ",\n{\"id\": \"f\", \"name\": \"Z\", \"key\": \"" +
                             key + "\", \"fingerprint\": \"ff\", \"paired\": 2, \"last_seen\": 3, \"extra\": 1}]";
    write_file(app_data() / "trusted_devices.json", text);
    auto all = load_trusted_devices();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], device("a", 1));
    EXPECT_EQ(all[1].id, "f");
    EXPECT_EQ(all[1].key, key_of(9));

    // A file that is not a list at all is no list, and the next pairing
    // still gets stored.
    for (const char* broken : {"{}", "[", "", "\"x\""}) {
        write_file(app_data() / "trusted_devices.json", broken);
        EXPECT_TRUE(load_trusted_devices().empty()) << broken;
    }
    ASSERT_TRUE(add_trusted_device(device("g", 7)));
    EXPECT_EQ(load_trusted_devices().size(), 1u);
}

TEST_F(TrustedStore, CountIsBoundedKeepingTheNewestPairings) {
    std::vector<TrustedDevice> many;
    for (std::size_t i = 0; i < TRUSTED_DEVICES_LIMIT + 5; ++i)
        many.push_back(device("d" + std::to_string(i), static_cast<std::uint8_t>(i), 10'000 + i));
    // Read: a hand-made file beyond the limit keeps the newest.
    auto parsed = parse_trusted_devices_text(serialize_trusted_devices(many));
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(parsed->size(), TRUSTED_DEVICES_LIMIT);
    for (const TrustedDevice& d : *parsed) EXPECT_GE(d.paired, 10'005u) << d.id;

    // Add: a full store drops its oldest pairing for the new one.
    many.resize(TRUSTED_DEVICES_LIMIT);
    write_file(app_data() / "trusted_devices.json", serialize_trusted_devices(many));
    TrustedDevice fresh = device("new", 1, 20'000);
    fresh.key[31] = 0xEE;  // a key none of the others has
    ASSERT_TRUE(add_trusted_device(fresh));
    auto all = load_trusted_devices();
    EXPECT_EQ(all.size(), TRUSTED_DEVICES_LIMIT);
    EXPECT_TRUE(find_trusted_device("new"));
    EXPECT_FALSE(find_trusted_device("d0"));
    EXPECT_TRUE(find_trusted_device("d1"));
}

constexpr char PAIR_UNTIL_KILLED[] = "ONDIRA_TEST_PAIR_UNTIL_KILLED";

// Run only by the test below, in a child process of its own.
TEST(TrustedStoreChild, DISABLED_PairsUntilKilled) {
    if (!::getenv(PAIR_UNTIL_KILLED)) GTEST_SKIP();
    for (std::uint64_t i = 1;; ++i) {
        TrustedDevice d{
            "id" + std::to_string(i % 20), std::string(i % 200, 'n'), key_of(static_cast<std::uint8_t>(i)), "fp", i, i};
        (void)add_trusted_device(d);
        if (i % 3 == 0) remove_trusted_device("id" + std::to_string((i + 7) % 20));
    }
}

TEST_F(TrustedStore, AKillDuringABurstLeavesAWholeFile) {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    testing::ChildProcess child({exe.string(), "--gtest_also_run_disabled_tests", "--gtest_filter=TrustedStoreChild.*"},
                                {{PAIR_UNTIL_KILLED, "1"},
                                 {"XDG_CONFIG_HOME", (root() / "config").string()},
                                 {"HOME", (root() / "home").string()}});

    const auto path = app_data() / "trusted_devices.json";
    std::uint64_t seen_writes = 0;
    std::optional<std::string> last;
    for (int i = 0; i < 3000 && seen_writes < 5 && child.running(); ++i) {
        auto now = file_bytes(path);
        if (now && now != last) {
            ++seen_writes;
            last = now;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(child.running()) << "the child stopped on its own";
    ASSERT_GE(seen_writes, 5u) << "the child never wrote the store";
    child.signal(SIGKILL);
    child.wait();

    auto text = file_bytes(path);
    ASSERT_TRUE(text);
    auto devices = parse_trusted_devices_text(*text);
    ASSERT_TRUE(devices.ok()) << "not a whole file";
    EXPECT_FALSE(devices->empty());
    EXPECT_EQ(*text, serialize_trusted_devices(*devices)) << "not a whole file";

    remove_leftover_temporaries(app_data());
    EXPECT_EQ(folder_names(app_data()), (std::vector<std::string>{"trusted_devices.json", "trusted_devices.lock"}));
}

constexpr char TOUCH_UNTIL_KILLED[] = "ONDIRA_TEST_TOUCH_UNTIL_KILLED";

// Run only by the test below: a receiver noting, as fast as it can, that a
// paired device keeps connecting.
TEST(TrustedStoreChild, DISABLED_TouchesUntilKilled) {
    if (!::getenv(TOUCH_UNTIL_KILLED)) GTEST_SKIP();
    for (std::uint64_t i = 1;; ++i) touch_trusted_device("t", i * (LAST_SEEN_RESOLUTION_MS + 1));
}

// `ondira trusted remove` while a receiver (another process) writes the
// same list: the removed entry never comes back.
TEST_F(TrustedStore, ARemovalRacingAnotherProcessTouchSurvives) {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    testing::ChildProcess child({exe.string(), "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=TrustedStoreChild.DISABLED_TouchesUntilKilled"},
                                {{TOUCH_UNTIL_KILLED, "1"},
                                 {"XDG_CONFIG_HOME", (root() / "config").string()},
                                 {"HOME", (root() / "home").string()}});
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(add_trusted_device(device("t", 1)));
        // The child is writing it: its date moves.
        bool touched = false;
        for (int i = 0; i < 2000 && !touched && child.running(); ++i) {
            auto d = find_trusted_device("t");
            touched = d && d->last_seen != 1000;
            if (!touched) std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(touched) << "the child never touched the entry";
        ASSERT_TRUE(remove_trusted_device("t"));
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(find_trusted_device("t")) << "round " << round << ": the removal was undone";
    }
    child.signal(SIGKILL);
    child.wait();
}

}  // namespace
}  // namespace ondira
