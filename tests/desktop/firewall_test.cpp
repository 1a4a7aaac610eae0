// The firewall script and the elevation request, byte for byte.
#include <gtest/gtest.h>

#include "desktop/firewall.h"

namespace ondira {
namespace {

// Pins the exact text of the firewall script and of the PowerShell command that starts a script
// elevated. The script deletes each rule by name before adding it, so running it again does not
// pile up duplicates, and its last line writes a marker file beside the script.
TEST(Firewall, ScriptIsSixCrLfLinesOf444Bytes) {
    const std::string expected =
        "@echo off\r\n"
        "netsh advfirewall firewall delete rule name=\"Ondira Receive TCP 4455\" >nul 2>&1\r\n"
        "netsh advfirewall firewall add rule name=\"Ondira Receive TCP 4455\" dir=in action=allow protocol=TCP "
        "localport=4455 >nul\r\n"
        "netsh advfirewall firewall delete rule name=\"Ondira Receive UDP 5353\" >nul 2>&1\r\n"
        "netsh advfirewall firewall add rule name=\"Ondira Receive UDP 5353\" dir=in action=allow protocol=UDP "
        "localport=5353 >nul\r\n"
        ">\"%~dp0firewall.ok\" echo ok\r\n";
    EXPECT_EQ(firewall_script(), expected);
    EXPECT_EQ(firewall_script().size(), 444u);
}

// Inside a single-quoted PowerShell string a quote is written twice, so a path containing one
// stays a single argument.
TEST(Firewall, ElevationArgumentsDoubleSingleQuotes) {
    EXPECT_EQ(elevation_argv("C:\\Users\\O'Brien\\AppData\\Roaming\\Ondira\\firewall_setup.cmd"),
              (std::vector<std::string>{
                  "powershell", "-NoProfile", "-NonInteractive", "-Command",
                  "Start-Process -FilePath 'C:\\Users\\O''Brien\\AppData\\Roaming\\Ondira\\firewall_setup.cmd' "
                  "-Verb RunAs -WindowStyle Hidden"}));
    // Two quotes double to four, and the enclosing pair makes six.
    EXPECT_EQ(elevation_command("''"), "Start-Process -FilePath '''''' -Verb RunAs -WindowStyle Hidden");
}

}  // namespace
}  // namespace ondira
