// ChosenPathSet: which paths the page may send after the user picked or
// dropped some.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/window/chosen_paths.h"
#include "support/files.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;

TEST(ChosenPaths, OnlyWhatWasChosenOrLiesBelowIt) {
    testing::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "picked" / "sub");
    fs::create_directories(d / "other");
    std::ofstream(d / "picked" / "sub" / "a.txt") << "a";
    std::ofstream(d / "other" / "secret.txt") << "s";
    std::ofstream(d / "file.txt") << "f";
    std::ofstream(d / "file.txt2") << "f";
    fs::create_directory_symlink(d / "other", d / "picked" / "escape");

    ChosenPathSet chosen;
    const std::string picked = (d / "picked").string();
    EXPECT_FALSE(chosen.allows(picked));  // nothing chosen yet
    chosen.add(picked + "/");
    chosen.add((d / "file.txt").string());
    chosen.add("relative/path");  // never counts

    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {picked, true},
        {picked + "/sub/a.txt", true},
        {picked + "//sub/./a.txt", true},
        {(d / "file.txt").string(), true},
        {(d / "file.txt2").string(), false},  // a name that only starts alike
        {picked + "2", false},
        {picked + "/../other/secret.txt", false},  // climbs out by name
        {picked + "/escape/secret.txt", false},    // climbs out through a link
        {(d / "other" / "secret.txt").string(), false},
        {d.string(), false},  // the folder above a choice
        {"relative/path", false},
        {"", false},
        {"/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(chosen.allows(c.path), c.allowed) << c.path;
}

}  // namespace
}  // namespace ondira
