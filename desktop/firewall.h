// Opening the two inbound ports in the system firewall. On Windows the app
// writes a small batch script into its application-data folder and asks the
// system to run it as administrator, at every start until the script has
// left its marker beside itself; the texts are built here so they can be
// checked byte for byte on any system. Linux has no one standard firewall
// the app could ask, so there provisioning does nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ondira {

inline constexpr const char* FIREWALL_SCRIPT_NAME = "firewall_setup.cmd";
inline constexpr const char* FIREWALL_MARKER_NAME = "firewall.ok";

// The batch script: six lines, each ended by CR LF, ASCII only.
std::string firewall_script();

// The command interpreter's parameters that run the script at
// `script_path` and nothing else: no AutoRun commands, no delayed
// expansion, the path in quotes that the interpreter keeps as they are (so
// "&", "(" or "'" in a folder name stay part of the name). Nothing when the
// path holds what the interpreter would still read inside quotes: "%" (a
// variable), a quotation mark or a control character.
std::optional<std::string> interpreter_parameters(std::string_view script_path);

// Starts the script elevated: the system's own cmd.exe, with the parameters
// above.
Status start_firewall_script(const std::filesystem::path& script);

// The provisioning in `folder`: nothing when the marker is there (as any
// kind of entry); else the folder is created, the script written whole
// (replacing an earlier one) and handed to `start` once. Every failure
// ends it silently; the next start of the app tries again.
void provision_firewall_in(const std::filesystem::path& folder,
                           const std::function<Status(const std::filesystem::path& script)>& start);

// Runs once per process on its own thread; never reports anything. On
// Windows: provision_firewall_in the application-data folder, when there is
// one, with start_firewall_script.
void provision_firewall();

}  // namespace ondira
