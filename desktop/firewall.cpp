/*
 * Builds the texts for opening the inbound ports: a batch script, and the PowerShell argument
 * vector that starts a script elevated, with elevation_argv wrapping the output of
 * elevation_command. All of it is plain string building without side effects.
 */
#include "desktop/firewall.h"

namespace ondira {

std::string firewall_script() {
    // Each delete comes before its add because netsh accepts several rules of the same name, so a
    // repeated run would otherwise pile up duplicates.
    static constexpr const char* LINES[] = {
        "@echo off",
        "netsh advfirewall firewall delete rule name=\"Ondira Receive TCP 4455\" >nul 2>&1",
        "netsh advfirewall firewall add rule name=\"Ondira Receive TCP 4455\" dir=in action=allow "
        "protocol=TCP localport=4455 >nul",
        "netsh advfirewall firewall delete rule name=\"Ondira Receive UDP 5353\" >nul 2>&1",
        "netsh advfirewall firewall add rule name=\"Ondira Receive UDP 5353\" dir=in action=allow "
        "protocol=UDP localport=5353 >nul",
        ">\"%~dp0firewall.ok\" echo ok",
    };
    std::string script;
    for (const char* line : LINES) {
        script += line;
        script += "\r\n";
    }
    return script;
}

std::string elevation_command(std::string_view script_path) {
    std::string quoted;
    for (char c : script_path) {
        quoted += c;
        // For example, C:\it's.cmd becomes C:\it''s.cmd, which PowerShell reads back as one
        // quotation mark.
        if (c == '\'') quoted += '\'';
    }
    return "Start-Process -FilePath '" + quoted + "' -Verb RunAs -WindowStyle Hidden";
}

std::vector<std::string> elevation_argv(std::string_view script_path) {
    return {"powershell", "-NoProfile", "-NonInteractive", "-Command", elevation_command(script_path)};
}

void provision_firewall() {
    // Writing the script and starting the elevated request happen only in
    // the Windows build; nothing here can open ports on Linux.
}

}  // namespace ondira
