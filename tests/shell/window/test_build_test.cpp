// The released program refuses the options only the test build takes.
#include <sys/wait.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace ondira {
namespace {

TEST(ReleaseBuild, RefusesToServeThePageFromAFolder) {
    // The display name matches no X server, so no window could open here even if the option were
    // accepted.
    testing::ChildProcess app({ONDIRA_BINARY, "--test-page-dir", "/tmp"}, {{"DISPLAY", ":ondira-none"}});
    ASSERT_TRUE(app.started());
    std::string error;
    while (auto line = app.read_error_line(std::chrono::milliseconds(10000))) error += *line + "\n";
    ASSERT_TRUE(app.wait_for(std::chrono::milliseconds(10000)));
    const int status = app.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status;
    // A start without a display also ends with 101, so the status alone proves little; this
    // message ties the exit to the option.
    EXPECT_NE(error.find("--test-page-dir is available in test builds only"), std::string::npos) << error;
}

}  // namespace
}  // namespace ondira
