// Points the application-data and user folders at a test's own folder for
// the lifetime of the object, and puts the previous environment back after.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ondira::testing {

inline void set_variable(const char* name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_variable(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* v = ::getenv(name)) value_ = v;
    }
    ~SavedVariable() {
        if (value_) set_variable(name_, *value_);
        else unset_variable(name_);
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> value_;
};

// XDG_CONFIG_HOME = <root>/config, HOME = <root>/home (on Windows APPDATA and
// USERPROFILE), and COMPUTERNAME when a name is given. Creates no folder.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& root,
                        const std::optional<std::string>& computer_name = std::nullopt) {
#ifdef _WIN32
        // %APPDATA%\Ondira and %USERPROFILE%\Downloads on Windows.
        set_variable("APPDATA", (root / "config").string());
        set_variable("USERPROFILE", (root / "home").string());
#else
        set_variable("XDG_CONFIG_HOME", (root / "config").string());
        set_variable("HOME", (root / "home").string());
#endif
        if (computer_name) set_variable("COMPUTERNAME", *computer_name);
    }

private:
#ifdef _WIN32
    SavedVariable xdg_{"APPDATA"};
    SavedVariable home_{"USERPROFILE"};
#else
    SavedVariable xdg_{"XDG_CONFIG_HOME"};
    SavedVariable home_{"HOME"};
#endif
    SavedVariable computer_{"COMPUTERNAME"};
};

}  // namespace ondira::testing
