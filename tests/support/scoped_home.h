// Points the application-data and user folders at a test's own folder for
// the lifetime of the object, and puts the previous environment back after.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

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

// XDG_CONFIG_HOME = <root>/config, HOME = <root>/home, and COMPUTERNAME when
// a name is given. Creates no folder.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& root,
                        const std::optional<std::string>& computer_name = std::nullopt) {
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
        if (computer_name) ::setenv("COMPUTERNAME", computer_name->c_str(), 1);
    }

private:
    SavedVariable xdg_{"XDG_CONFIG_HOME"};
    SavedVariable home_{"HOME"};
    SavedVariable computer_{"COMPUTERNAME"};
};

}  // namespace ondira::testing
