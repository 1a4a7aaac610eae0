// The three places the rest of the code would otherwise read from the
// environment. On Linux: $XDG_CONFIG_HOME (else $HOME/.config) for the
// application data, $HOME for the user's folder, COMPUTERNAME (else the host
// name) for the device name. On Windows: %APPDATA%, %USERPROFILE% and
// COMPUTERNAME (environment_win.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ondira {

// "<config folder>/Ondira", or nothing when neither XDG_CONFIG_HOME nor HOME
// is set (or the value is not valid UTF-8): then nothing is stored.
std::optional<std::filesystem::path> app_data_folder();

// "$HOME/Downloads/Ondira" ("./Downloads/Ondira" without HOME).
std::filesystem::path default_receive_folder();

// COMPUTERNAME as it is, else the host name, else "Ondira".
std::string default_device_name();

// The operating-system label this build announces.
#ifdef _WIN32
inline constexpr const char* OS_LABEL = "windows";
#else
inline constexpr const char* OS_LABEL = "linux";
#endif

}  // namespace ondira
