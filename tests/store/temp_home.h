// Each test gets its own XDG_CONFIG_HOME and HOME, so the stores read and
// write a fresh application-data folder and nothing of the developer's.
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

namespace ondira::testing {

class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* v = ::getenv(name)) value_ = v;
    }
    ~SavedVariable() {
        if (value_) ::setenv(name_, value_->c_str(), 1);
        else ::unsetenv(name_);
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> value_;
};

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ondira-store-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("COMPUTERNAME", "Poste-Test", 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path root() const { return root_; }
    std::filesystem::path app_data() const { return root_ / "config" / "Ondira"; }

    static void write_file(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::optional<std::string> file_bytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every name in the folder, so a test can see that no temporary is left.
    static std::vector<std::string> folder_names(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    SavedVariable xdg_{"XDG_CONFIG_HOME"};
    SavedVariable home_{"HOME"};
    SavedVariable computer_{"COMPUTERNAME"};
    std::filesystem::path root_;
};

}  // namespace ondira::testing
