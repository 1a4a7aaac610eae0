// The scripting example of README.md, taken from the README as it stands and
// run against a real receiver named "Bureau": the guide's example works.
#include <fstream>
#include <sstream>

#include "system/system_support.h"

namespace ondira::system_test {
namespace {

// The indented block from "#!/bin/sh" to its `kill` line, unindented.
std::string readme_script() {
    std::ifstream in(fs::path(ONDIRA_SOURCE_DIR) / "README.md");
    std::string line, script;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "    #!/bin/sh") inside = true;
        if (!inside) continue;
        script += (line.size() >= 4 ? line.substr(4) : line) + "\n";
        if (line.starts_with("    kill ")) break;
    }
    return script;
}

TEST_F(System, TheReadmeScriptSendsAFile) {
    if (testing::run_quiet("command -v jq") != 0) GTEST_SKIP() << "needs jq";
    const std::string script = readme_script();
    ASSERT_NE(script.find("send_file"), std::string::npos) << "no script found in README.md";

    Peer& bureau = add_peer("Bureau", /*auto_accept=*/true);
    Peer& server = add_peer("Serveur", false, /*start=*/false);
    write_file(server.root() / "send.sh", script);
    const std::string content = random_bytes(123456, 51);
    write_file(server.outbox() / "sauvegarde.tar", content);

    // In a process group of its own, so the core the script starts goes too.
    std::vector<std::string> argv = {"setsid"};
    for (const auto& a : TestNetwork::exec_in(server.ns())) argv.push_back(a);
    argv.insert(argv.end(),
                {"sh", (server.root() / "send.sh").string(), (server.outbox() / "sauvegarde.tar").string()});
    const char* path = ::getenv("PATH");
    testing::ChildProcess run(
        argv, {{"HOME", server.home().string()},
               {"XDG_CONFIG_HOME", server.config().string()},
               {"COMPUTERNAME", server.name()},
               {"TMPDIR", server.root().string()},
               {"PATH", fs::path(ONDIRA_BINARY).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin")}});
    struct GroupKiller {
        pid_t group;
        ~GroupKiller() {
            if (group > 0) ::kill(-group, SIGKILL);
        }
    } killer{run.pid()};
    auto said = run.read_line(wait_s(60));
    ASSERT_TRUE(said.has_value()) << "the script printed nothing";
    EXPECT_EQ(*said, "completed");
    EXPECT_TRUE(run.wait_for(wait_s(10)));
    EXPECT_EQ(bureau.received("sauvegarde.tar", wait_s(10)), "completed");
    EXPECT_TRUE(holds(bureau.downloads() / "sauvegarde.tar", content));
}

}  // namespace
}  // namespace ondira::system_test
