// The real window under Xvfb and openbox: its size, frame and minimum, the
// page bridge from a test page, navigation refused, a rendered page, the
// incoming-transfer message box (which only a click on "Accepter"
// accepts), a device name typed in the real page, and
// closing it ending the process with the mDNS goodbye.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/window/page_assets.h"
#include "shell/window/page_bridge.h"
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
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

Geometry geometry(const XSession& x, const std::string& window) {
    Geometry g;
    std::istringstream in(x.run("xwininfo -id " + window));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("  Absolute upper-left X:  ") == 0) g.x = std::stoi(line.substr(26));
        if (line.find("  Absolute upper-left Y:  ") == 0) g.y = std::stoi(line.substr(26));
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
#if defined(__SANITIZE_THREAD__)
        // Not under ThreadSanitizer: GLib, GTK, fontconfig and WebKit are
        // built without it, so it cannot see their own locking and stops the
        // window process with reports inside them before the window maps
        // (suppressing them library by library would also hide our own
        // misuse of GTK from a wrong thread). The core behind the window runs
        // under ThreadSanitizer in the headless and integration suites.
        GTEST_SKIP() << "the window process cannot run under ThreadSanitizer";
#endif
        if (!fs::exists(ONDIRA_BINARY)) GTEST_SKIP() << "no " << ONDIRA_BINARY;
        if (!testing::x_tools_present()) GTEST_SKIP() << "needs xvfb, openbox, xdotool, x11-utils, imagemagick";
        x_ = std::make_unique<XSession>();
        ASSERT_TRUE(x_->ok()) << "Xvfb or openbox did not start";
    }

    // The app's environment: its own folders and the test display.
    std::map<std::string, std::string> app_env(const fs::path& root) const {
        std::map<std::string, std::string> env{{"DISPLAY", x_->display()},
                                               {"XDG_CONFIG_HOME", (root / "config").string()},
                                               {"HOME", (root / "home").string()},
                                               {"COMPUTERNAME", "Fenetre"}};
        return env;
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

    // A start that found the port taken and nobody to bring forward: the
    // reason on standard error and in a box of its own.
    void expect_told_in_a_box(ChildProcess& start) {
        std::string said;
        while (auto line = start.read_error_line(30s)) {
            said = *line;
            if (said == ANOTHER_ONDIRA) break;
        }
        EXPECT_EQ(said, ANOTHER_ONDIRA);
        EXPECT_TRUE(eventually(
            [&] {
                std::istringstream ids(x_->run("xdotool search --onlyvisible --pid " + std::to_string(start.pid())));
                return !std::string(std::istreambuf_iterator<char>(ids), {}).empty();  // the box
            },
            20s));
        EXPECT_TRUE(start.running()) << "the box waits for its button";
    }

    static constexpr char ANOTHER_ONDIRA[] = "ondira: Ondira est déjà ouvert sur cet ordinateur";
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

TEST_F(Window, DragRegionMovesTheWindowAndDoubleClickMaximises) {
    ChildProcess app(
        {"unshare", "--net", ONDIRA_TEST_BINARY, "--test-page-dir", ONDIRA_SOURCE_DIR "/tests/shell/pages/drag"},
        app_env(dir_.path()));
    const std::string window = main_window(app);
    ASSERT_FALSE(window.empty()) << "no window";
    // The page is drawn once the header's blue shows.
    ASSERT_TRUE(eventually([&] { return colours_in(*x_, window, dir_.path() / "shot.ppm", 3) >= 3; }, 20s));
    const Geometry start = geometry(*x_, window);
    auto drag_from = [&](int x, int y) {
        x_->run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                " mousedown 1 sleep 0.2 mousemove_relative 20 15 sleep 0.2 mousemove_relative 100 75 sleep 0.3"
                " mouseup 1 sleep 0.5");
    };

    // Pressing the button inside the region moves nothing.
    drag_from(660, 30);
    Geometry g = geometry(*x_, window);
    EXPECT_EQ(g.x, start.x);
    EXPECT_EQ(g.y, start.y);

    // Pressing the region itself moves the window with the pointer.
    drag_from(200, 30);
    g = geometry(*x_, window);
    EXPECT_NEAR(g.x - start.x, 120, 10);
    EXPECT_NEAR(g.y - start.y, 90, 10);

    // Below the region the page keeps the pointer to itself.
    drag_from(200, 300);
    Geometry after = geometry(*x_, window);
    EXPECT_EQ(after.x, g.x);
    EXPECT_EQ(after.y, g.y);

    // A double click maximises, another restores.
    x_->run("xdotool mousemove --window " + window + " 200 30 click --repeat 2 --delay 80 1 sleep 1");
    EXPECT_TRUE(eventually([&] { return geometry(*x_, window).width == 1600; }, 5s)) << geometry(*x_, window).width;
    x_->run("xdotool mousemove --window " + window + " 200 30 click --repeat 2 --delay 80 1 sleep 1");
    EXPECT_TRUE(eventually([&] { return geometry(*x_, window).width == 1120; }, 5s)) << geometry(*x_, window).width;
}

TEST_F(Window, ADeviceNameTypedInTheRealPageReachesTheSettingsFile) {
    if (embedded_page_is_placeholder()) GTEST_SKIP() << "the page (ui/dist) was not built before this build";
    ChildProcess app({"unshare", "--net", ONDIRA_BINARY}, app_env(dir_.path()));
    const std::string window = main_window(app);
    ASSERT_FALSE(window.empty()) << "no window";
    const fs::path settings = dir_.path() / "config" / "Ondira" / "settings.json";
    ASSERT_TRUE(eventually([&] { return colours_in(*x_, window, dir_.path() / "shot.ppm", 16) >= 16; }, 20s));
    // Positions in the page's layout at 1120 x 720: the settings button at
    // the right of the title bar, then the device-name field of the panel.
    x_->run("xdotool mousemove --window " + window + " 976 20 click 1 sleep 1.5");
    x_->run("xdotool mousemove --window " + window + " 664 197 click 1 key ctrl+a type --delay 30 Bureau-Test");
    EXPECT_TRUE(eventually(
        [&] {
            json stored = json::parse(testing::read_file(settings), nullptr, false);
            return stored.is_object() && stored.value("deviceName", "") == "Bureau-Test";
        },
        10s))
        << testing::read_file(settings);
}

// The open window holds the channel's port: a core started beside it says
// why it cannot run; so does a second window that nobody answers (another
// user's, here one with its own settings folder), also in a box (started
// from a menu, nobody reads its standard error).
TEST_F(Window, ASecondOndiraBesideTheWindowSaysAnotherIsRunning) {
    ChildProcess app({"unshare", "--net", ONDIRA_BINARY}, app_env(dir_.path()));
    ASSERT_FALSE(main_window(app).empty()) << "no window";
    const std::string same_network = "--net=/proc/" + std::to_string(app.pid()) + "/ns/net";

    ChildProcess core({"nsenter", same_network, ONDIRA_BINARY, "--headless"}, app_env(dir_.path() / "core"));
    ASSERT_TRUE(core.wait_for(30s));
    const int status = core.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(core.read_error_line(1s).value_or(""), ANOTHER_ONDIRA);

    ChildProcess second({"nsenter", same_network, ONDIRA_BINARY}, app_env(dir_.path() / "second"));
    expect_told_in_a_box(second);
    EXPECT_TRUE(app.running()) << "the first window must go on";
}

// A second start of this user's window brings the first one forward, even
// from the taskbar, and ends quietly: one window, nothing said.
TEST_F(Window, ASecondStartOfTheWindowBringsTheFirstForward) {
    ChildProcess app({"unshare", "--net", ONDIRA_BINARY}, app_env(dir_.path()));
    const std::string window = main_window(app);
    ASSERT_FALSE(window.empty()) << "no window";
    const std::string same_network = "--net=/proc/" + std::to_string(app.pid()) + "/ns/net";
    // Only this user may reach the window's channel.
    const fs::path run = dir_.path() / "config" / "Ondira" / "run";
    EXPECT_EQ(fs::status(run).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(run / "window.socket").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Started from a terminal, then from a launcher that gives the start its
    // startup notification id, which the open window takes over.
    for (const std::string startup_id : {"", "ondira-test-launch-2"}) {
        SCOPED_TRACE(startup_id);
        x_->run("xdotool windowminimize --sync " + window);
        ASSERT_TRUE(eventually([&] { return !geometry(*x_, window).viewable; }, 10s)) << "not iconified";

        auto env = app_env(dir_.path());
        if (!startup_id.empty()) env["DESKTOP_STARTUP_ID"] = startup_id;
        ChildProcess second({"nsenter", same_network, ONDIRA_BINARY}, env);
        ASSERT_TRUE(second.wait_for(30s));
        const int status = second.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(second.read_error_line(500ms).value_or(""), "");

        EXPECT_TRUE(eventually([&] { return geometry(*x_, window).viewable; }, 10s)) << "not brought back";
        EXPECT_TRUE(eventually([&] { return trimmed(x_->run("xdotool getactivewindow")) == window; }, 10s))
            << "not active";
        std::istringstream ids(x_->run("xdotool search --onlyvisible --name '^Ondira$'"));
        EXPECT_EQ(std::set<std::string>(std::istream_iterator<std::string>(ids), {}).size(), 1u);
        if (!startup_id.empty()) {
            EXPECT_NE(x_->run("xprop -id " + window + " _NET_STARTUP_ID").find('"' + startup_id + '"'),
                      std::string::npos);
        }
    }
    EXPECT_TRUE(app.running());
}

// Two starts at once, as a double click on a menu entry gives: one window,
// and the other start ends quietly, without a box.
TEST_F(Window, TwoStartsAtOnceOpenOneWindow) {
    ChildProcess both({"unshare", "--net", "bash", "-c", "\"$0\" & \"$0\" & wait -n; echo \"first end: $?\" >&2; wait",
                       ONDIRA_BINARY},
                      app_env(dir_.path()));
    std::string said;
    while (auto line = both.read_error_line(30s)) {
        said = *line;
        if (said.rfind("first end: ", 0) == 0) break;
    }
    EXPECT_EQ(said, "first end: 0");
    ASSERT_FALSE(main_window(both).empty()) << "no window";
    std::this_thread::sleep_for(1s);
    std::istringstream ids(x_->run("xdotool search --onlyvisible --name '^Ondira$'"));
    EXPECT_EQ(std::set<std::string>(std::istream_iterator<std::string>(ids), {}).size(), 1u);
}

// A core holding the port does not answer the window's channel, even where
// a window killed earlier left its socket: the start says why, in a box.
TEST_F(Window, AWindowStartBesideACoreSaysWhyInABox) {
    {
        ChildProcess earlier({"unshare", "--net", ONDIRA_BINARY}, app_env(dir_.path()));
        ASSERT_FALSE(main_window(earlier).empty()) << "no window";
        earlier.signal(SIGKILL);
        earlier.wait();
    }
    ASSERT_TRUE(fs::exists(fs::symlink_status(dir_.path() / "config" / "Ondira" / "run" / "window.socket")));
    testing::HeadlessClient core({"unshare", "--net", ONDIRA_BINARY, "--headless"}, app_env(dir_.path()));
    ASSERT_TRUE(core.request("get_settings").contains("ok")) << "the core did not start";
    const std::string same_network = "--net=/proc/" + std::to_string(core.process().pid()) + "/ns/net";
    ChildProcess second({"nsenter", same_network, ONDIRA_BINARY}, app_env(dir_.path()));
    expect_told_in_a_box(second);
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

namespace ondira {
namespace {

// The window's core in one namespace, a headless peer in another.
class WindowWithPeer : public Window {
protected:
    void SetUp() override {
        Window::SetUp();
        if (IsSkipped()) return;
        if (!testing::can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
        network_ = std::make_unique<testing::TestNetwork>("wsh");
        ASSERT_TRUE(network_->ok());
        ns_app_ = network_->add_host(1);
        ns_peer_ = network_->add_host(2);
        ASSERT_FALSE(ns_app_.empty());
        ASSERT_FALSE(ns_peer_.empty());
    }
    void TearDown() override {
        peer_.reset();
        network_.reset();
    }

    // The device name the test page saved, read back as JSON.
    json page_report() const {
        std::ifstream in(dir_.path() / "app" / "config" / "Ondira" / "settings.json");
        json settings = json::parse(in, nullptr, false);
        if (!settings.is_object() || !settings["deviceName"].is_string()) return nullptr;
        json report = json::parse(settings["deviceName"].get<std::string>(), nullptr, false);
        return report.is_discarded() ? json(nullptr) : report;
    }
    bool reached(double stage, std::chrono::milliseconds timeout) {
        return eventually(
            [&] {
                json r = page_report();
                return r.is_object() && r["stage"].get<double>() >= stage;
            },
            timeout);
    }

    // A visible window of the app, other than the main one, whose name matches.
    std::string other_window(const std::string& main, const std::string& name_regex) {
        std::istringstream in(x_->run("xdotool search --onlyvisible --classname '^ondira(-test)?$'"));
        std::string id;
        while (std::getline(in, id))
            if (!id.empty() && id != main &&
                std::regex_match(trimmed(x_->run("xdotool getwindowname " + id)), std::regex(name_regex)))
                return id;
        return {};
    }
    void press(const std::string& window, const std::string& key) {
        x_->run("xdotool windowactivate --sync " + window + " key --clearmodifiers " + key);
    }

    std::unique_ptr<testing::TestNetwork> network_;
    std::string ns_app_, ns_peer_;
    std::unique_ptr<testing::HeadlessClient> peer_;
};

TEST_F(WindowWithPeer, PageReachesTheCoreStaysHomeAsksInABoxAndClosingSaysGoodbye) {
    const fs::path app_root = dir_.path() / "app";
    std::vector<std::string> argv = testing::TestNetwork::exec_in(ns_app_);
    argv.insert(argv.end(), {ONDIRA_TEST_BINARY, "--test-page-dir", ONDIRA_SOURCE_DIR "/tests/shell/pages/bridge"});
    ChildProcess app(argv, app_env(app_root));
    const std::string window = main_window(app);
    ASSERT_FALSE(window.empty()) << "no window";

    // Commands answer while the file dialog stays open.
    ASSERT_TRUE(reached(1, 30s)) << page_report().dump();
    json r = page_report();
    EXPECT_EQ(r["bridge"], "object");
    EXPECT_EQ(r["unlisten"], "function");
    EXPECT_TRUE(r["stats"]["ok"].is_object()) << r["stats"];
    EXPECT_EQ(r["local"]["ok"]["name"], "Fenetre");
    EXPECT_EQ(r["reveal"]["error"], "Fichier ou dossier introuvable");
    EXPECT_EQ(r["unknown"]["error"], "command Get_Settings not found");
    EXPECT_NE(r["badArgs"]["error"].get<std::string>().find("`id`"), std::string::npos) << r["badArgs"];
    EXPECT_TRUE(r["notObject"].contains("error")) << r["notObject"];
    EXPECT_EQ(r["inlineRan"], false);
    EXPECT_EQ(r["sendUnchosen"]["error"], PATH_NOT_CHOSEN_ERROR);

    // Cancelling the dialog answers the pick with an empty list.
    std::string dialog;
    ASSERT_TRUE(eventually([&] { return !(dialog = other_window(window, ".*")).empty(); }, 10s));
    press(dialog, "Escape");
    ASSERT_TRUE(reached(1.5, 30s)) << page_report().dump();

    // A peer appears: its announcement reaches the page as an event.
    auto peer_root = dir_.path() / "peer";
    std::vector<std::string> peer_argv = testing::TestNetwork::exec_in(ns_peer_);
    peer_argv.insert(peer_argv.end(), {ONDIRA_BINARY, "--headless"});
    auto start_peer = [&] {
        peer_ = std::make_unique<testing::HeadlessClient>(
            peer_argv, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (peer_root / "config").string()},
                                                          {"HOME", (peer_root / "home").string()},
                                                          {"COMPUTERNAME", "Pair"}});
    };
    start_peer();
    ASSERT_TRUE(reached(2, 30s)) << page_report().dump();
    r = page_report();
    EXPECT_EQ(r["pick"]["ok"], json::array());
    EXPECT_TRUE(r["fileFetch"].contains("error")) << r["fileFetch"];
    EXPECT_TRUE(r["remoteFetch"].contains("error")) << r["remoteFetch"];
    EXPECT_GE(r["violations"].get<int>(), 2);
    EXPECT_EQ(r["events"].back(), json::parse(R"([["Pair", true]])"));

    // Navigation elsewhere and new windows were refused.
    ASSERT_TRUE(reached(3, 30s)) << page_report().dump();
    EXPECT_EQ(page_report()["href"], "ondira://app/index.html");
    EXPECT_EQ(other_window(window, "Ondira"), "");

    // The peer sends; the window asks in a message box. Escape refuses.
    const std::string app_id = trimmed(testing::read_file(app_root / "config" / "Ondira" / "device_id"));
    ASSERT_TRUE(eventually(
        [&] { return peer_->request("discover_devices")["ok"].dump().find(app_id) != std::string::npos; }, 10s));
    fs::create_directories(peer_root);
    std::ofstream(peer_root / "film.mkv") << std::string(1500, 'f');
    auto send = [&](const std::string& id, const std::string& session) {
        return peer_->request(
            "send_file",
            {{"id", id}, {"path", (peer_root / "film.mkv").string()}, {"deviceId", app_id}, {"session", session}});
    };
    auto status_of = [&](const std::string& id) {
        std::string last;
        for (const auto& p : peer_->events("transfer://progress"))
            if (p["id"] == id) last = p["status"];
        return last;
    };
    std::string box;
    // A sender that goes away takes its question off the screen.
    EXPECT_EQ(send("t0", "s0")["ok"], nullptr);
    ASSERT_TRUE(eventually([&] { return !(box = other_window(window, "Ondira — Réception")).empty(); }, 15s));
    peer_->process().signal(SIGKILL);
    peer_.reset();
    EXPECT_TRUE(eventually([&] { return other_window(window, "Ondira — Réception").empty(); }, 10s));
    start_peer();
    ASSERT_TRUE(eventually(
        [&] { return peer_->request("discover_devices")["ok"].dump().find(app_id) != std::string::npos; }, 10s));

    EXPECT_EQ(send("t1", "s1")["ok"], nullptr);
    ASSERT_TRUE(eventually([&] { return !(box = other_window(window, "Ondira — Réception")).empty(); }, 15s));
    press(box, "Escape");
    EXPECT_TRUE(peer_->wait_until([&] { return status_of("t1") == "failed"; }, 15s));
    EXPECT_TRUE(eventually([&] { return other_window(window, "Ondira — Réception").empty(); }, 5s));

    // Enter and Space, typed for another window, refuse: no button is the
    // default and the focus is on "Refuser".
    for (const auto& [key, id] : {std::pair{"Return", "t2"}, std::pair{"space", "t3"}}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(send(id, std::string("s-") + id)["ok"], nullptr);
        ASSERT_TRUE(eventually([&] { return !(box = other_window(window, "Ondira — Réception")).empty(); }, 15s));
        press(box, key);
        EXPECT_TRUE(peer_->wait_until([&] { return status_of(id) == "failed"; }, 15s));
        EXPECT_TRUE(eventually([&] { return other_window(window, "Ondira — Réception").empty(); }, 5s));
    }

    // A click on "Accepter" (the right half of the button row) accepts; the
    // file arrives and the page hears of it.
    EXPECT_EQ(send("t4", "s4")["ok"], nullptr);
    ASSERT_TRUE(eventually([&] { return !(box = other_window(window, "Ondira — Réception")).empty(); }, 15s));
    const Geometry g = geometry(*x_, box);
    x_->run("xdotool windowactivate --sync " + box + " mousemove --sync " + std::to_string(g.x + g.width * 3 / 4) +
            " " + std::to_string(g.y + g.height - 20) + " click 1");
    EXPECT_TRUE(peer_->wait_until([&] { return status_of("t4") == "completed"; }, 15s));
    EXPECT_EQ(testing::read_file(app_root / "home" / "Downloads" / "Ondira" / "film.mkv"), std::string(1500, 'f'));

    // The page closes the window: the process ends normally and the peer
    // hears the goodbye long before its next probe round.
    ASSERT_TRUE(reached(4, 30s)) << page_report().dump();
    r = page_report();
    EXPECT_EQ(r["incoming"], json::parse(R"(["film.mkv"])"));
    ASSERT_TRUE(app.wait_for(10s));
    int status = app.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(eventually(
        [&] {
            json devices = peer_->request("discover_devices")["ok"];
            for (const auto& d : devices)
                if (d["id"] == app_id) return d["online"] == false;
            return false;
        },
        4s))
        << peer_->request("discover_devices").dump() << "\n"
        << [&] {
               std::string err;
               while (auto line = app.read_error_line(100ms)) err += *line + "\n";
               return err;
           }();
}

}  // namespace
}  // namespace ondira
