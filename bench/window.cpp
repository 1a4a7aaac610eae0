// Cost of the window: time from exec to the page's first paint, and the
// memory (PSS) of the whole process tree, WebKit's helper processes
// included, once the page has loaded. Baseline, measured in the same run:
// the headless core (exec to its first answer; its PSS).
//
// The embedded page is measured as a person starts it: the `ondira` entry,
// which hands over to the release window. Only the small bench page and a
// page folder need the test build, the one window that serves a folder.
//
// Each instance runs in its own network namespace (`unshare --net`) with its
// own folders, under a private Xvfb with openbox. A round that never gets
// its page on screen within READY_LIMIT counts as failed, not as a time.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ondira::testing::ChildProcess;
using ondira::testing::XSession;

constexpr int ROUNDS = 3;
constexpr double READY_LIMIT_MS = 30000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int parent_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

// The process and all its descendants.
std::vector<int> tree_of(int root) {
    std::map<int, int> parents;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    while (dirent* e = ::readdir(proc.get())) {
        int pid = std::atoi(e->d_name);
        if (pid > 0) parents[pid] = parent_of(pid);
    }
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, ppid] : parents)
            if (ppid == tree[i]) tree.push_back(pid);
    return tree;
}

// Sum of the proportional set sizes of the tree, in MiB.
double pss_mib(int root, int* processes = nullptr) {
    long kib = 0;
    auto tree = tree_of(root);
    for (int pid : tree) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Pss:", 0) == 0) kib += std::atol(line.c_str() + 4);
    }
    if (processes) *processes = static_cast<int>(tree.size());
    return kib / 1024.0;
}

std::map<std::string, std::string> app_env(const fs::path& root, const std::string& display) {
    return {{"DISPLAY", display}, {"XDG_CONFIG_HOME", (root / "config").string()}, {"HOME", (root / "home").string()}};
}

struct Sample {
    bool ok = false;
    double ready_ms = 0;
    double pss = 0;
    int processes = 0;
};

Sample headless_round(const fs::path& root) {
    Sample s;
    auto start = Clock::now();
    ChildProcess core({"unshare", "--net", ONDIRA_BINARY, "--headless"}, app_env(root, ""));
    core.write_line(R"({"id":1,"cmd":"get_settings"})");
    // Ready means answering: the ready line comes before the services start.
    for (;;) {
        auto line = core.read_line(30s);
        if (!line) return s;
        if (line->rfind(R"({"id":1,)", 0) == 0) break;
    }
    s.ready_ms = ms_since(start);
    s.ok = true;
    std::this_thread::sleep_for(2s);
    s.pss = pss_mib(core.pid(), &s.processes);
    return s;
}

// First paint of the benchmark page, signalled by the page itself.
Sample signalled_round(const XSession& x, const fs::path& root) {
    Sample s;
    const fs::path settings = root / "config" / "Ondira" / "settings.json";
    auto start = Clock::now();
    ChildProcess app(
        {"unshare", "--net", ONDIRA_TEST_BINARY, "--test-page-dir", ONDIRA_SOURCE_DIR "/bench/window_page"},
        app_env(root, x.display()));
    while (!s.ok && ms_since(start) < READY_LIMIT_MS) {
        std::ifstream in(settings);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find("painted") != std::string::npos) s.ok = true;
        else std::this_thread::sleep_for(2ms);
    }
    s.ready_ms = ms_since(start);
    if (!s.ok) return s;
    std::this_thread::sleep_for(3s);
    s.pss = pss_mib(app.pid(), &s.processes);
    return s;
}

// The embedded page (the real one when ui/dist was built) in the window the
// entry starts, or the page in `folder` in the test build: the first
// screenshot of the mapped window that is not one flat colour.
Sample screenshot_round(const XSession& x, const fs::path& root, const std::string& folder = "") {
    Sample s;
    auto start = Clock::now();
    std::vector<std::string> argv{"unshare", "--net", ONDIRA_BINARY};
    if (!folder.empty()) argv = {"unshare", "--net", ONDIRA_TEST_BINARY, "--test-page-dir", folder};
    ChildProcess app(argv, app_env(root, x.display()));
    std::string window;
    const fs::path shot = root / "shot.ppm";
    while (!s.ok && ms_since(start) < READY_LIMIT_MS) {
        if (window.empty()) {
            window = x.run("xdotool search --onlyvisible --name '^Ondira$'");
            window = window.substr(0, window.find('\n'));
            continue;
        }
        x.run("import -window " + window + " -depth 8 ppm:" + shot.string());
        std::ifstream in(shot, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        in.get();
        std::set<std::uint32_t> colours;
        char px[3];
        while (in.read(px, 3) && colours.size() < 8)
            colours.insert((std::uint32_t(std::uint8_t(px[0])) << 16) | (std::uint32_t(std::uint8_t(px[1])) << 8) |
                           std::uint8_t(px[2]));
        if (colours.size() >= 8) s.ok = true;
    }
    s.ready_ms = ms_since(start);
    if (!s.ok) return s;
    std::this_thread::sleep_for(3s);
    s.pss = pss_mib(app.pid(), &s.processes);
    return s;
}

}  // namespace

// With a folder argument (a built page, for example ui/dist), that page is
// measured too.
int main(int argc, char** argv) {
    const std::string page_folder = argc > 1 ? argv[1] : "";
    if (!ondira::testing::x_tools_present()) {
        std::puts("bench_window: needs xvfb, openbox, xdotool, x11-utils and imagemagick");
        return 0;
    }
    XSession x;
    if (!x.ok()) {
        std::puts("bench_window: Xvfb or openbox did not start");
        return 1;
    }
    std::map<std::string, std::vector<Sample>> runs;
    for (int round = 0; round < ROUNDS; ++round) {
        char tmpl[] = "/tmp/ondira-bench-window-XXXXXX";
        fs::path root = ::mkdtemp(tmpl);
        runs["headless core"].push_back(headless_round(root / "h"));
        runs["window, bench page"].push_back(signalled_round(x, root / "s"));
        runs["window, embedded page"].push_back(screenshot_round(x, root / "e"));
        if (!page_folder.empty()) runs["window, page folder"].push_back(screenshot_round(x, root / "p", page_folder));
        fs::remove_all(root);
    }
    // Medians of the rounds that got there; a failed round is counted, never
    // given a time.
    auto med = [&](const std::string& name, double Sample::*field) {
        std::vector<double> v;
        for (const auto& s : runs[name])
            if (s.ok) v.push_back(s.*field);
        return median(v);
    };
    auto succeeded = [&](const std::string& name) {
        return std::count_if(runs[name].begin(), runs[name].end(), [](const Sample& s) { return s.ok; });
    };
    const double base_ms = med("headless core", &Sample::ready_ms), base_pss = med("headless core", &Sample::pss);
    std::printf("%-24s %12s %8s %12s %8s %6s\n", "median of 3", "ready (ms)", "ratio", "PSS (MiB)", "ratio", "procs");
    bool all_ok = true;
    for (const char* name : {"headless core", "window, bench page", "window, embedded page", "window, page folder"}) {
        if (runs[name].empty()) continue;
        const auto ok = succeeded(name);
        if (ok < static_cast<long>(runs[name].size())) all_ok = false;
        if (ok == 0) {
            std::printf("%-24s failed: not ready within %.0f s in any round\n", name, READY_LIMIT_MS / 1000);
            continue;
        }
        double ms = med(name, &Sample::ready_ms), pss = med(name, &Sample::pss);
        int procs = 0;
        for (const auto& s : runs[name])
            if (s.ok) procs = s.processes;
        std::printf("%-24s %12.0f %8.1f %12.1f %8.1f %6d", name, ms, ms / base_ms, pss, pss / base_pss, procs);
        if (ok < static_cast<long>(runs[name].size()))
            std::printf("  (%ld of %zu rounds; the others failed)", ok, runs[name].size());
        std::printf("\n");
    }
    std::puts("ready: headless = first answer; bench page = two frames after the first paint;");
    std::puts("       embedded page, page folder = first non-flat screenshot (polled, so up to one");
    std::puts("       screenshot late).");
    return all_ok ? 0 : 1;
}
