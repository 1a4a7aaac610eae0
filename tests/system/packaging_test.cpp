// Installation on a Linux desktop: the desktop entry is valid, an install
// puts binary, entry and icons where desktops look for them, and the Debian
// package holds them, names its runtime libraries, and its binary runs.
#include <cstdio>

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

const std::vector<std::string> INSTALLED = {
    "bin/ondira",
    "share/man/man1/ondira.1",
    "share/applications/ondira.desktop",
    "share/icons/hicolor/32x32/apps/ondira.png",
    "share/icons/hicolor/128x128/apps/ondira.png",
    "share/icons/hicolor/256x256/apps/ondira.png",
};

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

TEST(Packaging, InstallPutsBinaryEntryAndIconsUnderThePrefix) {
    TempDir root("ondira-install");
    auto [status, out] = run("cmake --install '" + BUILD_DIR.string() + "' --prefix '" +
                             (root.path() / "usr/local").string() + "'");
    ASSERT_EQ(status, 0) << out;
    for (const auto& f : INSTALLED) EXPECT_TRUE(fs::exists(root.path() / "usr/local" / f)) << f;
    EXPECT_EQ(tree_of(root.path() / "usr/local").size(), INSTALLED.size()) << out;
    for (int size : {32, 128, 256}) {
        const fs::path icon = root.path() / "usr/local/share/icons/hicolor" /
                              (std::to_string(size) + "x" + std::to_string(size)) / "apps/ondira.png";
        EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
    }
}

class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (run("command -v dpkg-deb && command -v dpkg-shlibdeps").first != 0) return;
        dir_ = new TempDir("ondira-deb");
        auto [status, out] = run("cpack -G DEB --config '" + (BUILD_DIR / "CPackConfig.cmake").string() +
                                 "' -B '" + dir_->path().string() + "'");
        log_ = out;
        for (const auto& e : fs::directory_iterator(dir_->path()))
            if (e.path().extension() == ".deb") deb_ = e.path();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "needs dpkg-dev";
        ASSERT_FALSE(deb_.empty()) << "cpack made no .deb:\n" << log_;
    }

    static inline TempDir* dir_ = nullptr;
    static inline fs::path deb_;
    static inline std::string log_;
};

TEST_F(DebianPackage, HoldsTheInstalledFilesAndNamesItsRuntimeLibraries) {
    auto [status, listing] = run("dpkg-deb -c '" + deb_.string() + "'");
    ASSERT_EQ(status, 0) << listing;
    for (const auto& f : INSTALLED) EXPECT_NE(listing.find("./usr/" + f + "\n"), std::string::npos) << f;

    auto [fstatus, depends] = run("dpkg-deb -f '" + deb_.string() + "' Depends");
    ASSERT_EQ(fstatus, 0) << depends;
    for (const char* lib : {"libc6", "libstdc++6", "libssl3", "libglib2.0-0"})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " missing from: " << depends;
    EXPECT_EQ(run("dpkg-deb -f '" + deb_.string() + "' Package").second, "ondira\n");
}

TEST_F(DebianPackage, UnpackedBinaryStartsHeadlessAndAnswers) {
    if (!testing::can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
    TempDir unpacked("ondira-deb-x");
    auto [status, out] = run("dpkg -x '" + deb_.string() + "' '" + unpacked.path().string() + "'");
    ASSERT_EQ(status, 0) << out;

    // In a namespace of its own, so its port and its announcements stay private.
    TestNetwork net("pkg");
    ASSERT_TRUE(net.ok());
    const std::string ns = net.add_host(1);
    ASSERT_FALSE(ns.empty());
    std::vector<std::string> argv = TestNetwork::exec_in(ns);
    argv.insert(argv.end(), {(unpacked.path() / "usr/bin/ondira").string(), "--headless"});
    HeadlessClient client(argv, {{"HOME", (unpacked.path() / "home").string()},
                                 {"XDG_CONFIG_HOME", (unpacked.path() / "config").string()},
                                 {"COMPUTERNAME", "Paquet"}});
    json settings = client.request("get_settings", json::object(), wait_s(15));
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    EXPECT_EQ(settings["ok"]["receiveFolder"], (unpacked.path() / "home/Downloads/Ondira").string());
    client.process().signal(SIGTERM);
    EXPECT_TRUE(client.process().wait_for(wait_s(10)));
}

}  // namespace
}  // namespace ondira::system_test
