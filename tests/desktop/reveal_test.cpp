// reveal_path against a stub file manager on PATH: which folder it is asked
// to open, and the two errors.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/reveal.h"
#include "support/files.h"
#include "support/scoped_home.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Puts a stub `xdg-open` in a folder that becomes the whole PATH, then checks which folder
// `reveal_path` passes to it. The stub runs as a separate process and leaves its arguments in a
// file, which `recorded` waits for, reads and deletes. The remaining tests cover missing paths, a
// missing file manager and the argument list itself.
class Reveal : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no file-manager service: the xdg-open path
        fs::create_directories(bin_);
        const fs::path stub = bin_ / "xdg-open";
        // The arguments go to a temporary name that is then renamed, so the polling test never
        // sees a half-written record. `mv` needs its full path because PATH holds only the stub's
        // folder.
        std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << record_.string()
                            << ".tmp\"\n/bin/mv \"" << record_.string() << ".tmp\" \"" << record_.string() << "\"\n";
        fs::permissions(stub, fs::perms::owner_all);
        ::setenv("PATH", bin_.c_str(), 1);
    }

    // The stub's arguments, one a line, once it has run.
    std::string recorded() {
        // Waits at most 500 * 10 ms = 5 s, so a stub that never runs fails the test instead of
        // hanging it.
        for (int i = 0; i < 500 && !fs::exists(record_); ++i) std::this_thread::sleep_for(10ms);
        std::string text = testing::read_file(record_);
        // Without this the next call would find the old record and return before its own stub had
        // run.
        fs::remove(record_);
        return text;
    }

    // The two paths below are derived from `dir_`, so it must stay first. The saved variables are
    // constructed before SetUp changes the environment.
    TempDir dir_;
    const fs::path bin_ = dir_.path() / "bin";
    const fs::path record_ = dir_.path() / "args";
    testing::SavedVariable path_{"PATH"};
    testing::SavedVariable bus_{"DBUS_SESSION_BUS_ADDRESS"};
};

TEST_F(Reveal, OpensAFolderOrTheFolderHoldingAFile) {
    const fs::path folder = dir_.path() / "my docs";
    fs::create_directories(folder);
    std::ofstream(folder / "it's a file.txt") << "x";
    fs::create_symlink(folder / "it's a file.txt", dir_.path() / "link");

    ASSERT_TRUE(reveal_path(folder.string()).ok());
    EXPECT_EQ(recorded(), folder.string() + "\n");
    ASSERT_TRUE(reveal_path((folder / "it's a file.txt").string()).ok());
    EXPECT_EQ(recorded(), folder.string() + "\n");
    // The path is one argument, never read by a shell.
    ASSERT_TRUE(reveal_path((dir_.path() / "link").string()).ok());
    // For a link to a file, the folder holding the link is opened, not the one holding its target.
    EXPECT_EQ(recorded(), dir_.path().string() + "\n");
}

TEST_F(Reveal, MissingPathsAndAMissingFileManagerAreErrors) {
    for (const std::string& missing : {(dir_.path() / "nothing").string(), std::string()}) {
        auto r = reveal_path(missing);
        ASSERT_FALSE(r.ok()) << missing;
        EXPECT_EQ(r.error(), "Fichier ou dossier introuvable");
    }
    // The link itself exists but its target does not, which counts as a missing path.
    fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "broken");
    EXPECT_EQ(reveal_path((dir_.path() / "broken").string()).error(), "Fichier ou dossier introuvable");

    // With the stub gone PATH offers no `xdg-open`; the folder exists, so the error is now the
    // system's text for the failed start.
    fs::remove(bin_ / "xdg-open");
    auto r = reveal_path(dir_.path().string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(RevealArgs, FolderItselfOrTheParent) {
    EXPECT_EQ(xdg_open_argv("/a/b", true), (std::vector<std::string>{"xdg-open", "/a/b"}));
    EXPECT_EQ(xdg_open_argv("/a/b.txt", false), (std::vector<std::string>{"xdg-open", "/a"}));
    // The parent of a file at the top is "/", not an empty string.
    EXPECT_EQ(xdg_open_argv("/b.txt", false), (std::vector<std::string>{"xdg-open", "/"}));
}

}  // namespace
}  // namespace ondira
