/*
 * Checks how the speed of the machine's network link is found and worded, one stage at a time.
 * Plain numbers go through the formatter, hand-made link lists through the choice of the fastest,
 * and a fake sysfs tree through reading, choosing and formatting together. The last test calls the
 * public function from several threads and compares it with the same stages run on the real
 * system. Except for that test, the results do not depend on the host's hardware.
 */
#include "platform/link_speed.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;

TEST(LinkSpeed, Formatting) {
    struct Case {
        std::optional<std::uint64_t> bits_per_second;
        const char* text;
    };
    // Units step by 1000, not 1024: 999 * M stays "999 Mbit/s", while 1001 * M becomes "1.001
    // Gbit/s". Trailing zeros are dropped, so 2500 * M reads "2.5", and a missing value gives a
    // dash.
    constexpr std::uint64_t M = 1000000;
    const Case cases[] = {
        {10 * M, "10 Mbit/s"},       {100 * M, "100 Mbit/s"},     {1000 * M, "1 Gbit/s"},
        {2500 * M, "2.5 Gbit/s"},    {10000 * M, "10 Gbit/s"},    {25000 * M, "25 Gbit/s"},
        {1200 * M, "1.2 Gbit/s"},    {2250 * M, "2.25 Gbit/s"},   {1001 * M, "1.001 Gbit/s"},
        {999 * M, "999 Mbit/s"},     {400000 * M, "400 Gbit/s"},  {1600000 * M, "1.6 Tbit/s"},
        {866700000, "866.7 Mbit/s"}, {144400000, "144.4 Mbit/s"}, {54000, "54 Kbit/s"},
        {512, "512 bit/s"},          {std::nullopt, "\u2014"},
    };
    for (const auto& c : cases) EXPECT_EQ(link_speed_text(c.bits_per_second), c.text);
}

TEST(LinkSpeed, FastestPhysicalLinkThatIsUpAndKnowsItsSpeed) {
    struct Case {
        const char* what;
        std::vector<LinkState> links;
        std::optional<std::uint64_t> fastest;
    };
    // Each link is given as physical, up, speed. A speed of 0 counts as unknown just like nullopt,
    // and a list without any usable link yields nullopt instead of 0.
    const Case cases[] = {
        {"one", {{true, true, 1000}}, 1000},
        {"fastest wins", {{true, true, 1000}, {true, true, 2500}, {true, true, 100}}, 2500},
        {"virtual links do not count", {{false, true, 10000}, {true, true, 100}}, 100},
        {"links that are down do not count", {{true, false, 10000}, {true, true, 1000}}, 1000},
        {"unknown speeds do not count", {{true, true, std::nullopt}, {true, true, 0}, {true, true, 100}}, 100},
        {"only unknown speeds", {{true, true, std::nullopt}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fastest_physical_link(c.links), c.fastest) << c.what;
}

#ifndef _WIN32
// Describes one interface directory to be written by FakeSysfs. Speed is text so that cases can
// hold "-1" or "fast"; a valid number is in megabits, so "1000" is expected to read "1 Gbit/s".
struct FakeInterface {
    std::string name;
    bool physical;
    std::string operstate;  // empty: no file
    std::string speed;      // empty: no file
};

// Writes a temporary directory tree shaped like /sys/class/net, one folder per interface, and
// keeps it for as long as the object lives.
class FakeSysfs {
public:
    explicit FakeSysfs(const std::vector<FakeInterface>& interfaces) {
        for (const auto& i : interfaces) {
            fs::path dir = root_ / i.name;
            fs::create_directories(dir);
            // The presence of a "device" entry is what marks an interface as physical; its content
            // does not matter, so an empty directory will do.
            if (i.physical) fs::create_directories(dir / "device");
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before anything reads the tree.
            if (!i.operstate.empty()) std::ofstream(dir / "operstate") << i.operstate << "\n";
            if (!i.speed.empty()) std::ofstream(dir / "speed") << i.speed << "\n";
        }
    }
    const fs::path& root() const { return root_; }

private:
    // Must stay declared before root_, whose initializer reads its path.
    testing::TempDir dir_{"ondira-sysfs"};
    const fs::path root_ = dir_.path();
};

TEST(LinkSpeed, FastestPhysicalInterfaceThatIsUp) {
    struct Case {
        const char* what;
        std::vector<FakeInterface> interfaces;
        const char* text;
    };
    // Loopback as a virtual interface: no device entry, state "unknown" and no speed file. It must
    // not affect the result of any case it is added to.
    const FakeInterface lo{"lo", false, "unknown", ""};
    const Case cases[] = {
        {"one wired link", {lo, {"eth0", true, "up", "1000"}}, "1 Gbit/s"},
        {"fastest wins",
         {{"eth0", true, "up", "1000"}, {"eth1", true, "up", "2500"}, {"eth2", true, "up", "100"}},
         "2.5 Gbit/s"},
        {"virtual interfaces do not count",
         {{"docker0", false, "up", "10000"}, {"eth0", true, "up", "100"}},
         "100 Mbit/s"},
        {"interfaces that are down do not count",
         {{"eth0", true, "down", "10000"}, {"eth1", true, "dormant", "10000"}, {"eth2", true, "up", "1000"}},
         "1 Gbit/s"},
        {"unknown speed next to a known one", {{"wlan0", true, "up", "-1"}, {"eth0", true, "up", "100"}}, "100 Mbit/s"},
        {"only an unknown speed", {lo, {"wlan0", true, "up", "-1"}}, "\u2014"},
        {"speed unreadable", {{"eth0", true, "up", ""}}, "\u2014"},
        {"speed not a number", {{"eth0", true, "up", "fast"}}, "\u2014"},
        {"no operstate", {{"eth0", true, "", "1000"}}, "\u2014"},
        {"nothing physical is up", {lo, {"eth0", true, "down", "1000"}}, "\u2014"},
        {"no interfaces", {}, "\u2014"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each case, so no interface is left over from the one before.
        FakeSysfs sysfs(c.interfaces);
        ASSERT_FALSE(sysfs.root().empty());
        EXPECT_EQ(link_speed_text(fastest_physical_link(sysfs_links(sysfs.root()))), c.text);
    }
    // A missing directory gives an empty list, not an error.
    EXPECT_TRUE(sysfs_links("/nonexistent/class/net").empty());
}
#endif

TEST(LinkSpeed, ComputedOnceAndSharedByConcurrentCallers) {
    // Sized before the threads start and not resized afterwards, so the captured references stay
    // valid and each thread writes a string of its own.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = link_speed(); });
    for (auto& t : threads) t.join();
    // Worked out anew from the live interfaces, so the test suits any machine as long as the link
    // state does not change while it runs.
    const std::string expected = link_speed_text(fastest_physical_link(system_links()));
    for (const auto& s : seen) EXPECT_EQ(s, expected);
    EXPECT_EQ(link_speed(), expected);
}

}  // namespace
}  // namespace ondira
