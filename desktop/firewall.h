// Opening the two inbound ports in the system firewall. On Windows the app
// writes a small batch script and asks the system to run it elevated, once,
// until the script has left its marker; the texts are built here so they can
// be checked byte for byte on any system. Linux has no one standard firewall
// the app could ask, so there provisioning does nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ondira {

inline constexpr const char* FIREWALL_SCRIPT_NAME = "firewall_setup.cmd";
inline constexpr const char* FIREWALL_MARKER_NAME = "firewall.ok";

// The batch script: six lines, each ended by CR LF, ASCII only.
std::string firewall_script();

// PowerShell's command that starts the script elevated; single quotation
// marks in the path are doubled as a single-quoted PowerShell string needs.
std::string elevation_command(std::string_view script_path);

// The whole argument vector of the elevation request.
std::vector<std::string> elevation_argv(std::string_view script_path);

// Runs once per process on its own thread; never reports anything.
void provision_firewall();

}  // namespace ondira
