// What the stores leave on disk when things go wrong or others look: files
// only their owner can read, no temporaries surviving a restart, and a file
// that stays whole when the process is killed in the middle of a burst.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "core/app_state.h"
#include "store/device_id.h"
#include "store/history.h"
#include "store/settings.h"
#include "store/stats.h"
#include "store/store_file.h"
#include "store/trusted_devices.h"
#include "support/child_process.h"
#include "temp_home.h"

namespace ondira {
namespace {

using testing::TempHome;
using StoreSafety = TempHome;
using namespace std::chrono_literals;

TEST_F(StoreSafety, EveryStoreFileIsCreatedForItsOwnerOnly) {
    struct Case {
        const char* file;
        std::function<void()> write;
    };
    const AppState state;
    const std::vector<Case> cases = {
        {"settings.json", [&] { save_settings(state, default_settings()); }},
        {"device_id", [] { load_or_create_device_id(); }},
        {"history.json",
         [] {
             add_history_entry(HistoryEntry{"h1", "a.txt", "txt", 3, "Salon", "quelques secondes", {}, {}, {}});
             flush_history();
         }},
        {"stats.json",
         [] {
             record_stats(3, 0);
             flush_stats();
         }},
        {"trusted_devices.json",
         [] {
             (void)add_trusted_device(TrustedDevice{"t1", "Bureau", {}, "", 1, 1});
         }},
    };
    const mode_t saved = ::umask(0);  // the mode must not rely on the user's umask
    for (const Case& c : cases) {
        c.write();
        struct stat st {};
        ASSERT_EQ(::stat((app_data() / c.file).c_str(), &st), 0) << c.file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.file;
    }
    ::umask(saved);
}

TEST_F(StoreSafety, StartUpRemovesTheTemporariesOfInterruptedWritesOnly) {
    struct Case {
        const char* name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {".stats.json.0123456789abcdef.tmp", true},
        {".history.json.fedcba9876543210.tmp", true},
        {".settings.json.00000000000000ff.tmp", true},
        {".device_id.a0b1c2d3e4f50617.tmp", true},
        {"stats.json", false},
        {"history.json", false},
        {".stats.json.tmp", false},                   // no tag
        {".stats.json.0123456789ABCDEF.tmp", false},  // not a tag this program makes
        {".stats.json.0123456789abcde.tmp", false},   // 15 digits
        {"stats.json.0123456789abcdef.tmp", false},   // no leading dot
        {"photo.0123456789abcdef.tmp.jpg", false},
    };
    for (const Case& c : cases) write_file(app_data() / c.name, "x");
    std::filesystem::create_directories(app_data() / ".notes.0123456789abcdef.tmp");  // a folder stays

    remove_leftover_temporaries(app_data());

    for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(app_data() / c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(app_data() / ".notes.0123456789abcdef.tmp"));
    remove_leftover_temporaries(root() / "missing");  // nothing to do, nothing thrown
}

constexpr char COUNT_UNTIL_KILLED[] = "ONDIRA_TEST_COUNT_UNTIL_KILLED";

// Run only by the test below, in a child process of its own.
TEST(StoreSafetyChild, DISABLED_CountsUntilKilled) {
    if (!::getenv(COUNT_UNTIL_KILLED)) GTEST_SKIP();
    for (;;) {
        record_stats(1, 3);
        add_history_entry(HistoryEntry{"h", "a.txt", "txt", 1, "Salon", "quelques secondes", {}, {}, {}});
    }
}

TEST_F(StoreSafety, AKillDuringABurstLeavesWholeFiles) {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    testing::ChildProcess child({exe.string(), "--gtest_also_run_disabled_tests", "--gtest_filter=StoreSafetyChild.*"},
                                {{COUNT_UNTIL_KILLED, "1"},
                                 {"XDG_CONFIG_HOME", (root() / "config").string()},
                                 {"HOME", (root() / "home").string()}});

    // Let the child write the counters a few times over, then kill it
    // wherever it is, maybe in the middle of a write.
    const auto path = app_data() / "stats.json";
    std::uint64_t seen_writes = 0;
    std::optional<std::string> last;
    for (int i = 0; i < 3000 && seen_writes < 3 && child.running(); ++i) {
        auto now = file_bytes(path);
        if (now && now != last) {
            ++seen_writes;
            last = now;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(child.running()) << "the child stopped on its own";
    ASSERT_GE(seen_writes, 3u) << "the child never wrote its counters";
    child.signal(SIGKILL);
    child.wait();

    auto stats_text = file_bytes(path);
    ASSERT_TRUE(stats_text);
    const Counters counted = parse_stats_text(*stats_text);
    EXPECT_GT(counted.received, 0u);
    EXPECT_EQ(counted.sent, 3 * counted.received) << "half an update on disk";
    EXPECT_EQ(*stats_text, serialize_stats(counted)) << "not a whole file";

    auto history_text = file_bytes(app_data() / "history.json");
    ASSERT_TRUE(history_text);
    auto entries = parse_history_text(*history_text);
    ASSERT_TRUE(entries.ok()) << "not a whole file";
    EXPECT_FALSE(entries->empty());
    EXPECT_EQ(*history_text, serialize_history(*entries)) << "not a whole file";

    // The next start removes whatever temporary the kill left.
    remove_leftover_temporaries(app_data());
    EXPECT_EQ(folder_names(app_data()), (std::vector<std::string>{"history.json", "stats.json"}));
}

}  // namespace
}  // namespace ondira
