// Installation on Linux: the desktop entry is valid, an install puts the
// entry, the window, the service, the desktop entry and the icons where
// systems look for them, and the two Debian packages (ondira for servers and
// terminals, ondira-desktop for the window) hold them, name their runtime
// libraries (the desktop ones only in the second), and run once unpacked.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "core/version.h"
#include "support/x_session.h"
#include "system/system_support.h"

namespace ondira::system_test {
namespace {

const fs::path SOURCE_DIR = ONDIRA_SOURCE_DIR;
const fs::path BUILD_DIR = fs::path(ONDIRA_BINARY).parent_path();

// Runs a command line; returns its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, out};
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Width and height from a PNG's header chunk.
std::pair<int, int> png_size(const fs::path& p) {
    const std::string data = testing::read_file(p);
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
               (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
    };
    return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

// What each package installs, relative to the prefix.
std::vector<std::string> core_files() {
    return {"bin/ondira",
            "lib/systemd/system/ondira-receive@.service",
            "lib/systemd/user/ondira-receive.service",
            "share/man/man1/ondira.1.gz",
            "share/doc/ondira/README",
            "share/doc/ondira/changelog.gz",
            "share/doc/ondira/copyright",
            "share/doc/ondira/headless.md"};
}
const std::vector<std::string> DESKTOP_FILES = {
    "libexec/ondira/ondira-window",
    "share/applications/ondira.desktop",
    "share/icons/hicolor/32x32/apps/ondira.png",
    "share/icons/hicolor/128x128/apps/ondira.png",
    "share/icons/hicolor/256x256/apps/ondira.png",
    "share/doc/ondira-desktop/README",
    "share/doc/ondira-desktop/changelog.gz",
    "share/doc/ondira-desktop/copyright",
    "share/lintian/overrides/ondira-desktop",
};

// The entry with no display: it starts the window in its place when the
// window is installed beside it (which then finds no display), else says
// which package brings the window.
std::pair<int, std::string> start_entry_without_display(const fs::path& entry) {
    return run("env -u DISPLAY -u WAYLAND_DISPLAY '" + entry.string() + "'");
}
const char WINDOW_STARTED[] = "error while running Ondira: cannot open display";
const char WINDOW_MISSING[] = "la fenêtre d'Ondira n'est pas installée (paquet ondira-desktop)";

TEST(Packaging, TheDesktopEntryIsValid) {
    if (run("command -v desktop-file-validate").first != 0) GTEST_SKIP() << "needs desktop-file-utils";
    auto [status, out] = run("desktop-file-validate '" + (SOURCE_DIR / "packaging" / "ondira.desktop").string() + "'");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "") << "warnings or hints";
    const std::string entry = testing::read_file(SOURCE_DIR / "packaging" / "ondira.desktop");
    for (const char* line : {"\nName=Ondira\n", "\nExec=ondira\n", "\nIcon=ondira\n",
                             "\nCategories=Network;FileTransfer;\n", "\nComment=", "\nComment[fr]="})
        EXPECT_NE(entry.find(line), std::string::npos) << line;
}

TEST(Packaging, InstallPutsBothPartsUnderThePrefixAndTheEntryFindsTheWindow) {
    TempDir root("ondira-install");
    const fs::path prefix = root.path() / "usr/local";
    auto [status, out] = run("cmake --install '" + BUILD_DIR.string() + "' --prefix '" + prefix.string() + "'");
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> installed = core_files();
    installed.insert(installed.end(), DESKTOP_FILES.begin(), DESKTOP_FILES.end());
    for (const auto& f : installed) EXPECT_TRUE(fs::exists(prefix / f)) << f;
    EXPECT_EQ(tree_of(prefix).size(), installed.size()) << out;
    for (int size : {32, 128, 256}) {
        const fs::path icon =
            prefix / "share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps/ondira.png";
        EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
    }

    auto [with_window, said] = start_entry_without_display(prefix / "bin/ondira");
    EXPECT_EQ(with_window, 101) << said;
    EXPECT_NE(said.find(WINDOW_STARTED), std::string::npos) << said;
    fs::remove(prefix / "libexec/ondira/ondira-window");
    auto [without_window, said_without] = start_entry_without_display(prefix / "bin/ondira");
    EXPECT_EQ(without_window, 1) << said_without;
    EXPECT_NE(said_without.find(WINDOW_MISSING), std::string::npos) << said_without;
}

class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (run("command -v dpkg-deb && command -v dpkg-shlibdeps").first != 0) return;
        dir_ = new TempDir("ondira-deb");
        auto [status, out] = run("cpack -G DEB --config '" + (BUILD_DIR / "CPackConfig.cmake").string() + "' -B '" +
                                 dir_->path().string() + "'");
        log_ = out;
        for (const auto& e : fs::directory_iterator(dir_->path()))
            if (e.path().extension() == ".deb")
                debs_[run("dpkg-deb -f '" + e.path().string() + "' Package").second] = e.path();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "needs dpkg-dev";
        ASSERT_EQ(debs_.size(), 2u) << "cpack made other packages than ondira and ondira-desktop:\n" << log_;
        ASSERT_TRUE(debs_.count("ondira\n") && debs_.count("ondira-desktop\n")) << log_;
    }
    static fs::path deb(const std::string& package) { return debs_.at(package + "\n"); }

    // Unpacks the packages into one folder, as dpkg would install them.
    static void unpack(const std::vector<std::string>& packages, const fs::path& into) {
        for (const auto& p : packages) {
            auto [status, out] = run("dpkg -x '" + deb(p).string() + "' '" + into.string() + "'");
            ASSERT_EQ(status, 0) << out;
        }
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::map<std::string, fs::path> debs_;  // by "Package" field, newline included
    static inline std::string log_;
};

// Only the desktop package brings the desktop libraries: a server installs
// the first one alone.
TEST_F(DebianPackage, EachHoldsItsFilesAndNamesItsRuntimeLibraries) {
    struct Case {
        std::string package;
        std::vector<std::string> files;
        std::vector<std::string> needs;
        std::vector<std::string> never;
    };
    const std::vector<Case> cases = {
        {"ondira",
         core_files(),
         {"libc6", "libstdc++6", "libssl3", "libglib2.0-0"},
         {"libgtk", "libwebkit", "libjavascriptcore", "libgdk"}},
        {"ondira-desktop",
         DESKTOP_FILES,
         {"ondira (= " + std::string(APP_VERSION) + ")", "libgtk-3-0", "libwebkit2gtk-4.1-0"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        auto [status, listing] = run("dpkg-deb -c '" + deb(c.package).string() + "'");
        ASSERT_EQ(status, 0) << listing;
        std::size_t files = 0;
        for (std::size_t at = 0; (at = listing.find("\n-", at)) != std::string::npos; ++at) ++files;
        if (listing.rfind("-", 0) == 0) ++files;
        for (const auto& f : c.files) EXPECT_NE(listing.find("./usr/" + f + "\n"), std::string::npos) << f;
        EXPECT_EQ(files, c.files.size()) << listing;

        auto [fstatus, depends] = run("dpkg-deb -f '" + deb(c.package).string() + "' Depends");
        ASSERT_EQ(fstatus, 0) << depends;
        for (const auto& lib : c.needs)
            EXPECT_NE(depends.find(lib), std::string::npos) << lib << " missing from: " << depends;
        for (const auto& lib : c.never) EXPECT_EQ(depends.find(lib), std::string::npos) << lib << " in: " << depends;
    }
}

TEST_F(DebianPackage, UnpackedAloneTheCoreStartsHeadlessAndAnswers) {
    if (!testing::can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
    TempDir unpacked("ondira-deb-x");
    unpack({"ondira"}, unpacked.path());

    // In a namespace of its own, so its port and its announcements stay private.
    TestNetwork net("pkg");
    ASSERT_TRUE(net.ok());
    const std::string ns = net.add_host(1);
    ASSERT_FALSE(ns.empty());
    auto client = testing::headless_in_namespace(ns, (unpacked.path() / "usr/bin/ondira").string(),
                                                 unpacked.path() / "home", unpacked.path() / "config", "Paquet");
    json settings = client->request("get_settings", json::object(), wait_s(15));
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    EXPECT_EQ(settings["ok"]["receiveFolder"], (unpacked.path() / "home/Downloads/Ondira").string());
    client->process().signal(SIGTERM);
    EXPECT_TRUE(client->process().wait_for(wait_s(10)));

    auto [status, said] = start_entry_without_display(unpacked.path() / "usr/bin/ondira");
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find(WINDOW_MISSING), std::string::npos) << said;
}

// The receiving service is valid as systemd reads it, and the package's
// maintainer scripts reload systemd but never enable the service: it
// accepts every batch from the network, which someone has to choose.
TEST_F(DebianPackage, TheReceivingServiceIsValidAndNotEnabled) {
    TempDir unpacked("ondira-deb-unit");
    unpack({"ondira"}, unpacked.path());
    TempDir control("ondira-deb-control");
    auto [status, out] = run("dpkg-deb -e '" + deb("ondira").string() + "' '" + control.path().string() + "'");
    ASSERT_EQ(status, 0) << out;
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        SCOPED_TRACE(script);
        const fs::path path = control.path() / script;
        ASSERT_TRUE(fs::exists(path));
        EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
        const std::string text = testing::read_file(path);
        EXPECT_EQ(run("sh -n '" + path.string() + "'").first, 0);
        for (const char* enabling : {"helper enable", "systemctl enable", "invoke start", "helper --user enable"})
            EXPECT_EQ(text.find(enabling), std::string::npos) << enabling;
    }
    EXPECT_NE(testing::read_file(control.path() / "postinst").find("systemctl --system daemon-reload"),
              std::string::npos);
    EXPECT_NE(testing::read_file(control.path() / "postinst").find("try-restart 'ondira-receive@*.service'"),
              std::string::npos);

    // Install, upgrade, remove, reinstall, purge, as dpkg runs the scripts,
    // in a mount namespace where systemd's folders are empty: no unit is
    // ever enabled, and a purge leaves nothing behind.
    if (::geteuid() == 0 && run("command -v unshare && command -v deb-systemd-helper").first == 0) {
        const std::string c = control.path().string();
        const std::string units = (unpacked.path() / "usr/lib/systemd").string();
        std::ofstream lifetime(control.path() / "lifetime.sh");
        lifetime
            << "mount --make-rprivate /\nmount -t tmpfs tmpfs /etc/systemd\nmount -t tmpfs tmpfs /var/lib/systemd\n"
            << "mount --bind " << units << "/system /usr/lib/systemd/system\n"
            << "mount --bind " << units << "/user /usr/lib/systemd/user\n"
            << "export DPKG_MAINTSCRIPT_PACKAGE=ondira\n";
        for (const char* step : {"postinst configure", "postinst configure 1.9", "prerm remove", "postrm remove",
                                 "postinst configure", "prerm remove", "postrm remove", "postrm purge"}) {
            const std::string script(step, std::string_view(step).find(' '));
            lifetime << "DPKG_MAINTSCRIPT_NAME=" << script << " sh -e " << c << "/" << step << " || echo 'FAILED "
                     << step << "'\n"
                     << "find /etc/systemd -name '*.wants' -printf 'ENABLED %p\\n'\n";
        }
        lifetime << "find /etc/systemd /var/lib/systemd -mindepth 1 ! -type d -printf 'LEFT %p\\n'\n";
        lifetime.close();
        auto [lstatus, lived] = run("unshare -m sh -e '" + (control.path() / "lifetime.sh").string() + "'");
        EXPECT_EQ(lstatus, 0) << lived;
        for (const char* word : {"FAILED", "ENABLED", "LEFT", "error"})
            EXPECT_EQ(lived.find(word), std::string::npos) << lived;
    }

    if (run("command -v systemd-analyze").first != 0) GTEST_SKIP() << "needs systemd (systemd-analyze)";
    // An instance for a user that exists. systemd looks for the command in
    // /usr/bin, where only an install puts it: the one complaint allowed.
    const fs::path unit = unpacked.path() / "ondira-receive@root.service";
    fs::copy_file(unpacked.path() / "usr/lib/systemd/system/ondira-receive@.service", unit);
    const fs::path user_unit = unpacked.path() / "ondira-receive.service";
    fs::copy_file(unpacked.path() / "usr/lib/systemd/user/ondira-receive.service", user_unit);
    // The user manager's verification wants a runtime folder of its own.
    TempDir runtime("ondira-deb-runtime");
    fs::permissions(runtime.path(), fs::perms::owner_all);
    for (const std::string& verify : {"systemd-analyze verify --man=no '" + unit.string() + "'",
                                      "XDG_RUNTIME_DIR='" + runtime.path().string() +
                                          "' systemd-analyze verify --user --man=no '" + user_unit.string() + "'"}) {
        auto [vstatus, verdict] = run(verify);
        std::istringstream lines(verdict);
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(line.find("Command ondira is not executable"), std::string::npos) << verify << ": " << line;
    }

    // It takes connections from the whole network: sandboxed as far as it
    // still works (the namespace test below shows that it does).
    auto [astatus, rating] = run("systemd-analyze security --offline=true --no-pager '" + unit.string() + "'");
    const std::string marker = "Overall exposure level for ondira-receive@root.service: ";
    const std::size_t at = rating.find(marker);
    ASSERT_NE(at, std::string::npos) << rating;
    const double exposure = std::stod(rating.substr(at + marker.size()));
    EXPECT_LE(exposure, 3.0) << rating;
}

// The receiving service as packaged, run by a real systemd (PID 1 of its
// own PID and mount namespaces, in a network namespace of the test network)
// for a user known only there: sandboxed as the unit says, it still receives
// a file sent from another namespace, and its journal names the batch.
TEST_F(DebianPackage, TheSandboxedServiceReceivesAFileUnderSystemd) {
    if (!testing::can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
    if (!fs::exists("/lib/systemd/systemd") || run("command -v nsenter && command -v unshare").first != 0)
        GTEST_SKIP() << "needs systemd and util-linux (nsenter, unshare)";
    TempDir work("ondira-deb-service");
    const fs::path w = work.path();
    unpack({"ondira"}, w / "root");
    constexpr int UID = 44550;  // a user only the service's namespace knows
    fs::create_directories(w / "home");
    ASSERT_EQ(::chown((w / "home").c_str(), UID, UID), 0);

    TestNetwork net("unit");
    ASSERT_TRUE(net.ok());
    const std::string receiver_ns = net.add_host(1);
    const std::string sender_ns = net.add_host(2);
    ASSERT_FALSE(receiver_ns.empty() || sender_ns.empty());

    // Inside the new namespaces: the user, its home bound to w/home, the
    // package's program and unit where an install puts them, the few targets
    // the unit names, and the service's output kept in a file (this systemd
    // has no journal daemon). Then systemd itself, starting the instance.
    const std::string units = "/usr/lib/systemd/system";
    std::ofstream(w / "boot.sh")
        << "#!/bin/sh\nset -e\nW='" << w.string() << "'\n"
        << "mount --make-rprivate /\n"
        << "cp /etc/passwd \"$W/passwd\"; echo 'ondira-test:x:" << UID << ":" << UID
        << "::/home/ondira-test:/usr/sbin/nologin' >> \"$W/passwd\"\n"
        << "cp /etc/group \"$W/group\"; echo 'ondira-test:x:" << UID << ":' >> \"$W/group\"\n"
        << "mount --bind \"$W/passwd\" /etc/passwd\nmount --bind \"$W/group\" /etc/group\n"
        << "mount -t tmpfs tmpfs /home\nmkdir /home/ondira-test\nmount --bind \"$W/home\" /home/ondira-test\n"
        << "mount -t tmpfs tmpfs /run\nmount -t tmpfs tmpfs /etc/systemd/system\n"
        << "mount -t tmpfs tmpfs /usr/local/bin\ncp \"$W/root/usr/bin/ondira\" /usr/local/bin/ondira\n"
        << "mount -t tmpfs tmpfs " << units << "\n"
        << "cp \"$W/root" << units << "/ondira-receive@.service\" " << units << "/\n"
        << "for t in sysinit basic multi-user network network-online shutdown; do\n"
        << "  printf '[Unit]\\nDescription=%s\\n' $t > " << units << "/$t.target\ndone\n"
        << "printf '[Unit]\\nDescription=Ondira test\\nWants=ondira-receive@ondira-test.service\\n' > " << units
        << "/ondira-test.target\n"
        << "mkdir -p /etc/systemd/system/ondira-receive@.service.d\n"
        << "printf '[Service]\\nStandardOutput=file:%s/journal\\nStandardError=file:%s/journal\\n' \"$W\" \"$W\" "
           "> /etc/systemd/system/ondira-receive@.service.d/output.conf\n"
        << "exec /lib/systemd/systemd --system --unit=ondira-test.target --log-target=console\n";
    fs::permissions(w / "boot.sh", fs::perms::owner_all);
    testing::ChildProcess boot({"nsenter", "--net=/run/netns/" + receiver_ns, "unshare", "--pid", "--fork", "--mount",
                                "--mount-proc", (w / "boot.sh").string()});
    // systemd, PID 1 over there, is unshare's child; killed from here at the end.
    auto child_of = [](pid_t parent) {
        pid_t child = 0;
        std::ifstream(fs::path("/proc") / std::to_string(parent) / "task" / std::to_string(parent) / "children") >>
            child;
        return child;
    };
    struct Stop {
        std::function<void()> run;
        ~Stop() { run(); }
    } stop{[&] {
        if (pid_t systemd = child_of(boot.pid()); systemd > 0) ::kill(systemd, SIGKILL);
        boot.wait_for(wait_s(10));
    }};

    const std::string content = random_bytes(300000, 11);
    write_file(w / "out" / "rapport.bin", content);
    std::vector<std::string> send = TestNetwork::exec_in(sender_ns);
    send.insert(send.end(),
                {ONDIRA_BINARY, "send", (w / "out" / "rapport.bin").string(), "--to", net.ip(1), "--wait", "2"});
    int sent = -1;
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + wait_s(30);
    while (sent != 0 && std::chrono::steady_clock::now() < deadline) {
        testing::ChildProcess sender(
            send, {{"HOME", (w / "sender").string()}, {"XDG_CONFIG_HOME", (w / "sender-config").string()}});
        sender.close_stdin();
        sent = sender.wait_for(wait_s(30)) ? WEXITSTATUS(sender.wait()) : -1;
        said.clear();
        while (auto line = sender.read_error_line(milliseconds(100))) said += *line + "\n";
        if (sent != 0) std::this_thread::sleep_for(milliseconds(500));
    }
    std::string booted;
    while (auto line = boot.read_line(milliseconds(100))) booted += *line + "\n";
    while (auto line = boot.read_error_line(milliseconds(100))) booted += *line + "\n";
    const std::string journal = testing::read_file(w / "journal");
    ASSERT_EQ(sent, 0) << said << "\nsystemd:\n" << booted << "\nservice:\n" << journal;
    EXPECT_EQ(testing::read_file(w / "home/Downloads/Ondira/rapport.bin"), content);
    EXPECT_NE(journal.find("lot accepté par --yes : 1 fichier, 300 Ko, de " + net.ip(2) + " (non vérifié)"),
              std::string::npos)
        << journal;
    EXPECT_NE(journal.find("reçu : /home/ondira-test/Downloads/Ondira/rapport.bin"), std::string::npos) << journal;

    // And it ran sandboxed: no privileges to gain, a system-call filter,
    // no capabilities.
    const pid_t systemd = child_of(boot.pid());
    std::string status;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(systemd) / "task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;)
            if (testing::read_file(fs::path("/proc") / std::to_string(child) / "cmdline").find("receive") !=
                std::string::npos)
                status = testing::read_file(fs::path("/proc") / std::to_string(child) / "status");
    }
    ASSERT_FALSE(status.empty()) << "no running service under systemd";
    for (const char* line :
         {"\nNoNewPrivs:\t1\n", "\nSeccomp:\t2\n", "\nCapEff:\t0000000000000000\n", "\nCapBnd:\t0000000000000000\n"})
        EXPECT_NE(status.find(line), std::string::npos) << line << status;
}

// Both packages as Debian's checker sees them: no error and no warning. The
// info tags left are English spelling hints on French texts.
TEST_F(DebianPackage, LintianFindsNoErrorOrWarning) {
    if (run("command -v lintian").first != 0)
        GTEST_SKIP() << "needs lintian (deps/debian-packages.txt lists it; make deps installs it)";
    for (const char* package : {"ondira", "ondira-desktop"}) {
        SCOPED_TRACE(package);
        auto [status, said] =
            run("lintian --fail-on error,warning --no-tag-display-limit '" + deb(package).string() + "'");
        EXPECT_EQ(status, 0) << said;
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
    }
}

// Unpacked, the manual page is found by whatis and apropos, and the
// program tells the package's version.
TEST_F(DebianPackage, UnpackedTheManualIsIndexedAndTheVersionIsThePackages) {
    TempDir unpacked("ondira-deb-man");
    unpack({"ondira"}, unpacked.path());
    auto [vstatus, version] = run("'" + (unpacked.path() / "usr/bin/ondira").string() + "' --version");
    EXPECT_EQ(vstatus, 0) << version;
    EXPECT_EQ(version, "ondira " + run("dpkg-deb -f '" + deb("ondira").string() + "' Version").second);
    EXPECT_EQ(version, "ondira " + std::string(APP_VERSION) + "\n");

    if (run("command -v mandb && command -v whatis").first != 0) GTEST_SKIP() << "needs man-db";
    const std::string man = (unpacked.path() / "usr/share/man").string();
    auto [istatus, indexed] = run("mandb -q -c '" + man + "'");
    ASSERT_EQ(istatus, 0) << indexed;
    auto [wstatus, what] = run("whatis -M '" + man + "' ondira");
    EXPECT_EQ(wstatus, 0) << what;
    EXPECT_EQ(what.rfind("ondira (1)", 0), 0u) << what;
    EXPECT_NE(what.find(" - envoyer des fichiers entre les ordinateurs"), std::string::npos) << what;
    auto [astatus, found] = run("apropos -M '" + man + "' 'réseau local'");
    EXPECT_EQ(astatus, 0) << found;
    EXPECT_NE(found.find("ondira (1)"), std::string::npos) << found;
}

// The two packages together give the window, started by the same entry.
TEST_F(DebianPackage, UnpackedTogetherTheEntryOpensTheWindow) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the window process cannot run under ThreadSanitizer";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (!testing::x_tools_present()) GTEST_SKIP() << "needs xvfb, openbox, xdotool, x11-utils, imagemagick";
    TempDir unpacked("ondira-deb-window");
    unpack({"ondira", "ondira-desktop"}, unpacked.path());
    testing::XSession x;
    ASSERT_TRUE(x.ok()) << "Xvfb or openbox did not start";
    testing::ChildProcess app({"unshare", "--net", (unpacked.path() / "usr/bin/ondira").string()},
                              {{"DISPLAY", x.display()},
                               {"HOME", (unpacked.path() / "home").string()},
                               {"XDG_CONFIG_HOME", (unpacked.path() / "config").string()},
                               {"COMPUTERNAME", "Paquet"}});
    std::string window;
    const auto deadline = std::chrono::steady_clock::now() + wait_s(30);
    while (window.empty() && app.running() && std::chrono::steady_clock::now() < deadline) {
        window = x.run("xdotool search --onlyvisible --classname '^ondira$'");
        if (window.empty()) std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_FALSE(window.empty()) << "no window; still running: " << app.running();
    app.signal(SIGTERM);
    EXPECT_TRUE(app.wait_for(wait_s(10)));
}

}  // namespace
}  // namespace ondira::system_test
