// What the settings row is told of the receive folder, through the command
// table after the page saved a folder: nothing while files can land there,
// else why they cannot.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/command_bridge.h"
#include "app/receive_folder_state.h"
#include "support/files.h"
#include "support/scoped_home.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

class ReceiveFolderCheck : public ::testing::Test {
protected:
    // Expects the command to answer successfully before dispatch returns. Otherwise the test is
    // marked failed and a null JSON value comes back, so the caller carries on without reading an
    // empty optional.
    ordered_json call(const std::string& name, const json& args = json::object()) {
        std::optional<CommandResult> out;
        dispatch(table_, handle_, name, args, [&](CommandResult r) { out = std::move(r); });
        EXPECT_TRUE(out && out->ok()) << name;
        return out && out->ok() ? out->value() : ordered_json();
    }
    // Saves the whole record with one field changed, then asks about the folder without passing
    // it, so the answer must come from the stored settings.
    ordered_json check_after_choosing(const std::string& folder) {
        ordered_json settings = call("get_settings");
        settings["receiveFolder"] = folder;
        call("save_settings", {{"settings", settings}});
        return call("check_receive_folder");
    }

    testing::TempDir dir_{"ondira-receive-folder"};
    testing::ScopedHome home_{dir_.path(), "Poste"};
    CommandTable table_ = build_command_table();
    AppHandle handle_{};
};

TEST_F(ReceiveFolderCheck, SaysWhyFilesCannotLandInTheChosenFolder) {
    const fs::path base = dir_.path() / "choices";
    fs::create_directories(base / "ready");
    // A regular file, used both as the choice itself and as the parent of a path that can never be
    // created.
    std::ofstream(base / "a-file") << "not a folder";
    // A null problem means files can land there; otherwise it holds the exact word the page
    // receives.
    struct Row {
        const char* what;
        std::string folder;
        json problem;
    };
    const Row rows[] = {
        {"an existing folder", (base / "ready").string(), nullptr},
        {"a missing folder that will be made", (base / "later" / "deeper").string(), nullptr},
        {"a file in its place", (base / "a-file").string(), "not_folder"},
        {"under a file, never to be made", (base / "a-file" / "Ondira").string(), "missing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ordered_json state = check_after_choosing(row.folder);
        EXPECT_EQ(state["folder"], row.folder);
        EXPECT_EQ(state["problem"], row.problem) << state.dump();
    }
    // Nothing was made by looking.
    EXPECT_FALSE(fs::exists(base / "later"));

    // A blank choice is the default folder, made at the first reception.
    ordered_json state = check_after_choosing("  ");
    // Two spaces count as no choice, and the reply names the resolved default under the scoped
    // home rather than the blank text.
    EXPECT_EQ(state["folder"], (dir_.path() / "home" / "Downloads" / "Ondira").string());
    EXPECT_EQ(state["problem"], nullptr);
}

// The folder as a user other than its owner sees it: in a child that drops
// from root (whom no permission stops) to "nobody".
std::string problem_for_other_user(const fs::path& folder) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "no pipe";
    // The identity is dropped in a child because the test process could not take root back after
    // setuid, and later steps still need it.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        // The group goes first: once the user is no longer root, setgid would be refused. If
        // either call fails the child leaves without writing, and the parent returns an empty text
        // that matches none of the expectations.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const ReceiveFolderState state = receive_folder_state(folder);
        // dump() keeps the JSON quotes around the word, which is why the expected texts begin with
        // an escaped quote, followed by a space and the system's message.
        const std::string text = to_json(state)["problem"].dump() + " " + state.detail;
        (void)!::write(pipe_ends[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    // Collects until end of file, which comes only once no process holds the write end; that is
    // why the parent closes its own copy first.
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    // Filled by waitpid to reap the child but not examined; the text alone tells how the child
    // fared.
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

TEST_F(ReceiveFolderCheck, AFolderItsUserMayNotWriteInIsSaidWithTheSystemsWords) {
    // Only root can switch to another user in the child, so other runs skip the test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to look as another user";
    // Reachable by everyone down to the cases, each shut in its own way.
    const fs::path base = dir_.path() / "shut";
    fs::create_directories(base / "read-only");
    fs::create_directories(base / "partials-shut" / ".ondira-partial");
    fs::create_directories(base / "closed-parent");
    // Mode 0755 lets others pass through and list but not write, so the refusal comes from the
    // case's folder and not from a parent that cannot be entered.
    for (const fs::path& p : {dir_.path(), base, base / "read-only", base / "partials-shut"}) ::chmod(p.c_str(), 0755);
    ::chmod((base / "partials-shut" / ".ondira-partial").c_str(), 0700);
    ::chmod((base / "closed-parent").c_str(), 0555);

    // The folder belongs to root with mode 0755, so the other user can see it but has no write
    // permission.
    EXPECT_EQ(problem_for_other_user(base / "read-only"), "\"not_writable\" Permission denied");
    EXPECT_EQ(problem_for_other_user(base / "partials-shut"), "\"not_writable\" Permission denied");
    // With the parent at 0555 the user can look inside and find no Ondira, but cannot create it,
    // hence "missing".
    EXPECT_EQ(problem_for_other_user(base / "closed-parent" / "Ondira"), "\"missing\" Permission denied");
    ::chmod((base / "closed-parent").c_str(), 0700);
    // At 0700 the parent hides even whether Ondira exists, so the answer changes to "not_writable"
    // although the path is the same.
    EXPECT_EQ(problem_for_other_user(base / "closed-parent" / "Ondira"), "\"not_writable\" Permission denied")
        << "a folder it cannot even look into";
}

}  // namespace
}  // namespace ondira
