// The firewall script byte for byte, the provisioning's steps with a
// stand-in for the elevated start, and on Windows the start itself.
#include "desktop/firewall.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/path_text.h"
#include "platform/process.h"
#include "support/files.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;

const char* const EXPECTED_SCRIPT =
    "@echo off\r\n"
    "netsh advfirewall firewall delete rule name=\"Ondira Receive TCP 4455\" >nul 2>&1\r\n"
    "netsh advfirewall firewall add rule name=\"Ondira Receive TCP 4455\" dir=in action=allow protocol=TCP "
    "localport=4455 >nul\r\n"
    "netsh advfirewall firewall delete rule name=\"Ondira Receive UDP 5353\" >nul 2>&1\r\n"
    "netsh advfirewall firewall add rule name=\"Ondira Receive UDP 5353\" dir=in action=allow protocol=UDP "
    "localport=5353 >nul\r\n"
    ">\"%~dp0firewall.ok\" echo ok\r\n";

TEST(Firewall, ScriptIsSixCrLfLinesOf444Bytes) {
    EXPECT_EQ(firewall_script(), EXPECTED_SCRIPT);
    EXPECT_EQ(firewall_script().size(), 444u);
}

TEST(Firewall, InterpreterRunsThePathInItsOwnQuotesAndNothingElse) {
    EXPECT_EQ(interpreter_parameters("C:\\Users\\O'Brien & Co (2)\\AppData\\Roaming\\Ondira\\firewall_setup.cmd"),
              "/d /v:off /s /c \"\"C:\\Users\\O'Brien & Co (2)\\AppData\\Roaming\\Ondira\\firewall_setup.cmd\"\"");
    EXPECT_EQ(interpreter_parameters("C:\\Users\\Zoë\\x!^.cmd"), "/d /v:off /s /c \"\"C:\\Users\\Zoë\\x!^.cmd\"\"");
    // What the interpreter would still read inside quotes is not passed.
    for (const char* path :
         {"C:\\Users\\%USERNAME%\\firewall_setup.cmd", "C:\\a\"&calc&\"\\f.cmd", "C:\\a\r\nb\\f.cmd", ""})
        EXPECT_EQ(interpreter_parameters(path), std::nullopt) << path;
}

// What the provisioning did, with the elevated start replaced.
struct Provisioning {
    std::vector<fs::path> started;
    Status answer;  // what the start returns

    void operator()(const fs::path& folder) {
        provision_firewall_in(folder, [this](const fs::path& script) {
            started.push_back(script);
            return answer;
        });
    }
};

TEST(Firewall, WritesTheScriptAndStartsItUntilTheMarkerIsThere) {
    testing::TempDir home;
    const fs::path folder = home.path() / "AppData" / "Roaming" / "Ondira";

    // First start: the folder made, the script written whole, one start.
    Provisioning refused{{}, fail("refused")};
    refused(folder);
    ASSERT_EQ(refused.started, std::vector<fs::path>{folder / "firewall_setup.cmd"});
    EXPECT_EQ(testing::read_file(folder / "firewall_setup.cmd"), EXPECTED_SCRIPT);

    // Refused (no marker): the next start writes the script again and asks
    // again, over a changed copy.
    std::ofstream(folder / "firewall_setup.cmd", std::ios::binary) << "echo changed\r\n";
    refused(folder);
    EXPECT_EQ(refused.started.size(), 2u);
    EXPECT_EQ(testing::read_file(folder / "firewall_setup.cmd"), EXPECTED_SCRIPT);
    EXPECT_FALSE(fs::exists(folder / "firewall.ok"));

    // The marker, whatever it is, ends it: no script written, no start.
    for (const char* kind : {"ok", "empty", "folder"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (std::string(kind) == "folder") fs::create_directory(folder / "firewall.ok");
        else std::ofstream(folder / "firewall.ok") << (std::string(kind) == "ok" ? "ok\r\n" : "");
        Provisioning run;
        run(folder);
        EXPECT_TRUE(run.started.empty());
        EXPECT_FALSE(fs::exists(folder / "firewall_setup.cmd"));
    }
}

TEST(Firewall, AScriptThatCannotBeWrittenIsNotStarted) {
    testing::TempDir home;
    std::ofstream(home.path() / "Ondira") << "a file where the folder belongs";
    Provisioning run;
    run(home.path() / "Ondira");
    EXPECT_TRUE(run.started.empty());
}

#ifdef _WIN32
// The real start on a stand-in script in a folder whose name holds what the
// interpreter would otherwise read as commands: the script runs (its marker
// appears beside it) and nothing else does. Wine has no elevation prompt;
// its interpreter runs the script at once.
TEST(Firewall, TheElevatedStartRunsTheScriptAndNothingElse) {
    testing::TempDir home;
    const fs::path folder = home.path() / path_from_utf8("O'Br & mkdir injected (x) été");
    fs::create_directories(folder);
    // It notes the folder it runs in (where a bare "netsh" is looked up
    // first) before its marker.
    std::ofstream(folder / "firewall_setup.cmd", std::ios::binary)
        << "@echo off\r\n>\"%~dp0where.txt\" cd\r\n>\"%~dp0firewall.ok\" echo ok\r\n";
    const fs::path before = fs::current_path();
    fs::current_path(home.path());
    const Status started = start_firewall_script(folder / "firewall_setup.cmd");
    fs::current_path(before);
    ASSERT_TRUE(started.ok()) << started.error();
    // The start does not wait for the script: look for its marker a while
    // (it exists, empty, from the moment the redirection opens it).
    for (int i = 0; i < 300 && testing::read_file(folder / "firewall.ok") != "ok\r\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(testing::read_file(folder / "firewall.ok"), "ok\r\n");
    auto lowered = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    EXPECT_EQ(lowered(testing::read_file(folder / "where.txt")),
              lowered(utf8_from_path(system_program("cmd.exe")->parent_path()) + "\r\n"));
    EXPECT_FALSE(fs::exists(home.path() / "injected"));
    EXPECT_FALSE(fs::exists(home.path() / "injected (x) été"));
}
#endif

}  // namespace
}  // namespace ondira
