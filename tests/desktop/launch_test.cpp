// launch_detached: what the started program inherits.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/launch.h"
#include "support/files.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// In headless mode our standard output is the JSON-lines stream; a file
// manager's chatter must not reach it, nor its standard input ours.
TEST(Launch, ChildSeesDevNullOnItsStandardDescriptors) {
    testing::TempDir dir;
    const fs::path record = dir.path() / "fds";
    // $$ is the shell itself, whose descriptors are the ones it was given;
    // the command substitutions read them before anything is redirected.
    const std::string script =
        "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2); "
        "printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"";
    ASSERT_TRUE(launch_detached({"/bin/sh", "-c", script, record.string()}).ok());
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(testing::read_file(record), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(Launch, UnknownProgramFails) {
    EXPECT_FALSE(launch_detached({"ondira-no-such-program"}).ok());
    EXPECT_FALSE(launch_detached({}).ok());
}

}  // namespace
}  // namespace ondira
