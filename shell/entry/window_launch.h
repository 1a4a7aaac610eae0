// Starting the window from the entry. The window is its own executable so
// that the entry, and with it the headless core and the command line, never
// loads GTK or WebKitGTK; a server installs the entry without the window.
#pragma once

#include <optional>
#include <string>

namespace ondira {

inline constexpr char WINDOW_EXECUTABLE[] = "ondira-window";

// The window executable for an entry at `entry`: beside it (the build
// folder), else at `from_bin` relative to the entry's folder (an install).
std::optional<std::string> find_window_executable(const std::string& entry, const std::string& from_bin);

// Replaces this process with the window, with the same arguments and the
// same argv[0] (the window's class and name stay "ondira"). Returns only
// when it could not, with the text to show.
std::string exec_window(char** argv);

}  // namespace ondira
