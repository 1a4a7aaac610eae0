// Each test gets its own XDG_CONFIG_HOME and HOME, so the stores read and
// write a fresh application-data folder and nothing of the developer's.
// The stores keep their values in memory: a test edits a store's file with
// replace_store_file, and flushes before reading it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "store/history.h"
#include "store/stats.h"
#include "support/files.h"
#include "support/scoped_home.h"

namespace ondira::testing {

class TempHome : public ::testing::Test {
protected:
    // What the stores still owe this folder lands before the folder goes, not
    // in a re-created one later.
    ~TempHome() override {
        flush_stats();
        flush_history();
    }

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path app_data() const { return root() / "config" / "Ondira"; }

    static void write_file(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // Edits a store's file behind the stores' backs, as another program
    // would: what they owe the disk lands first, and they read it again.
    static void replace_store_file(const std::filesystem::path& path, const std::string& bytes) {
        flush_stats();
        flush_history();
        write_file(path, bytes);
        reread_stats();
        reread_history();
    }
    static std::optional<std::string> file_bytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every name in the folder, so a test can see that no temporary is left.
    static std::vector<std::string> folder_names(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    TempDir dir_{"ondira-store"};
    ScopedHome home_{dir_.path(), "Poste-Test"};
};

}  // namespace ondira::testing
