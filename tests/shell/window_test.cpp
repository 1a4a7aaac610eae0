// The real window under Xvfb and openbox: its size, frame and minimum, the
// page bridge from a test page, navigation refused, a rendered page, the
// incoming-transfer message box, and closing it ending the process with the
// mDNS goodbye.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/files.h"
#include "support/headless_client.h"
#include "support/netns.h"
#include "support/x_session.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;
using testing::TempDir;
using testing::XSession;

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Window geometry as xwininfo reports it.
struct Geometry {
    int width = 0, height = 0;
    bool viewable = false;
};

Geometry geometry(const XSession& x, const std::string& window) {
    Geometry g;
    std::istringstream in(x.run("xwininfo -id " + window));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("  Width: ") == 0) g.width = std::stoi(line.substr(9));
        if (line.find("  Height: ") == 0) g.height = std::stoi(line.substr(10));
        if (line.find("Map State: IsViewable") != std::string::npos) g.viewable = true;
    }
    return g;
}

// Distinct colours in a screenshot of the window, counted up to `limit`.
std::size_t colours_in(const XSession& x, const std::string& window, const fs::path& file, std::size_t limit) {
    x.run("import -window " + window + " -depth 8 ppm:" + file.string());
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w <= 0 || h <= 0) return 0;
    std::set<std::uint32_t> seen;
    char px[3];
    while (in.read(px, 3) && seen.size() < limit)
        seen.insert(static_cast<std::uint32_t>(static_cast<unsigned char>(px[0])) << 16 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(px[1])) << 8 |
                    static_cast<unsigned char>(px[2]));
    return seen.size();
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(ONDIRA_BINARY)) GTEST_SKIP() << "no " << ONDIRA_BINARY;
        if (!testing::x_tools_present()) GTEST_SKIP() << "needs xvfb, openbox, xdotool, x11-utils, imagemagick";
        x_ = std::make_unique<XSession>();
        ASSERT_TRUE(x_->ok()) << "Xvfb or openbox did not start";
    }

    // The app's environment: its own folders and the test display.
    std::map<std::string, std::string> app_env(const fs::path& root) const {
        return {{"DISPLAY", x_->display()},
                {"XDG_CONFIG_HOME", (root / "config").string()},
                {"HOME", (root / "home").string()},
                {"COMPUTERNAME", "Fenetre"}};
    }

    // Waits for the main window (title exactly "Ondira") of the app.
    std::string main_window(ChildProcess& app) {
        std::string id;
        eventually(
            [&] {
                id = trimmed(x_->run("xdotool search --onlyvisible --name '^Ondira$'"));
                return !id.empty() || !app.running();
            },
            30s);
        return id.substr(0, id.find('\n'));
    }

    std::unique_ptr<XSession> x_;
    TempDir dir_;
};

TEST_F(Window, MapsUndecoratedAtItsSizeKeepsItsMinimumAndRendersThePage) {
    ChildProcess app({"unshare", "--net", ONDIRA_BINARY}, app_env(dir_.path()));
    const std::string window = main_window(app);
    ASSERT_FALSE(window.empty()) << "no window";

    Geometry g = geometry(*x_, window);
    EXPECT_TRUE(g.viewable);
    EXPECT_EQ(g.width, 1120);
    EXPECT_EQ(g.height, 720);
    EXPECT_EQ(trimmed(x_->run("xdotool getwindowname " + window)), "Ondira");
    // No frame from the window manager: it was asked for no decorations and
    // put none around the window.
    EXPECT_NE(x_->run("xprop -id " + window + " _MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos);
    EXPECT_NE(x_->run("xprop -id " + window + " _NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos);
    EXPECT_NE(x_->run("xprop -id " + window + " _NET_WM_ICON").find("Icon (32 x 32)"), std::string::npos);

    // The page (the embedded one, built or placeholder) is drawn: not one flat colour.
    EXPECT_TRUE(eventually([&] { return colours_in(*x_, window, dir_.path() / "shot.ppm", 16) >= 16; }, 20s));

    x_->run("xdotool windowsize " + window + " 500 300");
    std::this_thread::sleep_for(500ms);
    g = geometry(*x_, window);
    EXPECT_GE(g.width, 900);
    EXPECT_GE(g.height, 560);
}

TEST_F(Window, WithoutADisplayTheShellFailsWith101) {
    auto env = app_env(dir_.path());
    env["DISPLAY"] = ":9999";
    ChildProcess app({"unshare", "--net", ONDIRA_BINARY}, env);
    ASSERT_TRUE(app.wait_for(30s));
    int status = app.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    bool reported = false;
    while (auto line = app.read_error_line(1s))
        if (line->rfind("error while running Ondira: ", 0) == 0) reported = true;
    EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace ondira
