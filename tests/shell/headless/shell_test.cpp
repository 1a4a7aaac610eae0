// The headless shell's line protocol: against a real `ondira --headless`
// process with its own configuration folder, and the shell object itself for
// questions and concurrent output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "core/version.h"
#include "shell/headless/shell.h"
#include "support/child_process.h"
#include "support/files.h"
#include "transfer/engine_support.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // keeps the key order the core wrote
using std::chrono::milliseconds;
using testing::ChildProcess;
using testing::read_file;

// Runs the program in a network namespace of its own when we may (root), so
// that it never announces itself on the machine's real network.
class HeadlessProcess : public ::testing::Test {
protected:
    // Starts one core per test with its home and configuration folders inside the fixture's
    // temporary folder. COMPUTERNAME is set because the first test expects that name back as the
    // default deviceName.
    void SetUp() override {
        std::vector<std::string> argv;
        if (::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0) {
            // unshare without --fork replaces itself with the program, so child_->pid() is the
            // core's own process in both branches. The /proc lookups and the SIGTERM in the tests
            // depend on that.
            argv = {"/usr/bin/unshare", "--net", ONDIRA_BINARY, "--headless"};
        } else {
            argv = {ONDIRA_BINARY, "--headless"};
        }
        child_ = std::make_unique<ChildProcess>(
            argv, std::map<std::string, std::string>{{"HOME", home_.string()},
                                                     {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                                     {"COMPUTERNAME", "Poste-Test"}});
        ASSERT_TRUE(child_->started());
    }
    // Drops the process object while its home folder still exists, since dir_ goes only with the
    // fixture.
    void TearDown() override { child_.reset(); }

    // Sends one line and returns the next line that is neither an event nor the ready notice.
    // Answers are not matched by id, because bad lines may have none, so a test must send one
    // request at a time and take each answer before the next.
    json request(const std::string& line) {
        EXPECT_TRUE(child_->write_line(line));
        for (;;) {
            // The ten seconds apply to each line read, not to the whole request, so every skipped
            // event starts the wait again.
            auto out = child_->read_line(milliseconds(10000));
            if (!out) {
                ADD_FAILURE() << "no answer to " << line;
                // A null value holds no keys, so the callers' contains("ok") checks fail on it
                // instead of throwing.
                return json();
            }
            // With exceptions switched off, a line that is not JSON comes back as a discarded
            // value. The expectation then prints the raw line and the test goes on.
            json j = json::parse(*out, nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << *out;
            if (j.contains("event") || j.contains("ready")) continue;  // not ours
            return j;
        }
    }

    // Must agree with the XDG_CONFIG_HOME given in SetUp; the core puts its own Ondira folder
    // below it.
    fs::path config() const { return home_ / "config" / "Ondira"; }

    // Declared before home_, which is initialised from it: members are built in the order of their
    // declaration.
    testing::TempDir dir_{"ondira-headless"};
    const fs::path home_ = dir_.path();
    std::unique_ptr<ChildProcess> child_;
};

// Walks through one session in order: ready notice, defaults, refused lines, then saved data. The
// order matters, as the missing settings file can only be checked before the save that succeeds.
TEST_F(HeadlessProcess, AnswersCommandsAndReportsBadLines) {
    // The first line says it is ready, and which version it is.
    auto first = child_->read_line(milliseconds(10000));
    // Read directly, because request() would skip the ready line.
    ASSERT_TRUE(first);
    EXPECT_EQ(json::parse(*first, nullptr, false), json({{"ready", true}, {"version", std::string(APP_VERSION)}}));
    json settings = request(R"({"id":1,"cmd":"get_settings"})");
    EXPECT_EQ(settings["id"], 1);
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    EXPECT_EQ(settings["ok"]["deviceName"], "Poste-Test");  // the announced name, never a placeholder
    EXPECT_EQ(settings["ok"]["receiveFolder"], (home_ / "Downloads" / "Ondira").string());
    EXPECT_EQ(settings["ok"]["limitValue"], 250);

    // the first start made and stored a device identifier
    std::string id = read_file(config() / "device_id");
    // This is the shape of a random UUID: the fixed 4 is the version, and one of 8, 9, a or b
    // opening the fourth group is the variant.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;

    // From top to bottom: text that is no JSON, two JSON values that are not objects, an object
    // without a command, and a command that is not a string.
    const std::vector<std::pair<std::string, std::string>> bad_lines = {
        {"not json", "error"},
        {"[1,2]", "error"},
        {"42", "error"},
        {R"({"id":2})", "error"},
        {R"({"id":2,"cmd":5})", "error"},
    };
    // Each bad line gets exactly one error answer and the core reads on. A second or missing
    // answer would shift all later requests by a line.
    for (const auto& [line, key] : bad_lines) {
        json r = request(line);
        EXPECT_TRUE(r.contains(key) && r[key].is_string()) << line << " -> " << r.dump();
        EXPECT_FALSE(r.contains("ok")) << line;
    }

    // Command names are case sensitive: get_settings was answered above, while this spelling is
    // unknown. The id may be text and still comes back.
    json unknown = request(R"({"id":"x","cmd":"Get_Settings"})");
    EXPECT_EQ(unknown["id"], "x");
    EXPECT_TRUE(unknown["error"].is_string());

    // The id is returned as it came, even when it is a nested array. The error has to name the
    // missing argument, and the refused command must leave no settings file behind.
    json missing = request(R"({"id":[1,{"a":2}],"cmd":"save_settings","args":{}})");
    EXPECT_EQ(missing["id"], json::parse(R"([1,{"a":2}])"));
    EXPECT_NE(missing["error"].get<std::string>().find("settings"), std::string::npos);
    EXPECT_FALSE(fs::exists(config() / "settings.json"));

    json saved = request(
        R"({"id":3,"cmd":"save_settings","args":{"settings":{"deviceName":"Salon","receiveFolder":"","autoDiscovery":true,"autoAccept":true,"theme":"light","limitSpeed":false,"limitValue":100}}})");
    // A command without a result answers "ok":null. The key is tested first, because indexing an
    // absent key would also give null and hide an error answer.
    EXPECT_TRUE(saved.contains("ok") && saved["ok"].is_null()) << saved.dump();
    // Compares the whole file, so indentation and key order count too. The request did not send
    // autoAcceptTrusted; it is filled in as false.
    EXPECT_EQ(read_file(config() / "settings.json"),
              "{\n  \"deviceName\": \"Salon\",\n  \"receiveFolder\": \"\",\n  \"autoDiscovery\": true,\n"
              "  \"autoAccept\": true,\n  \"theme\": \"light\",\n  \"limitSpeed\": false,\n"
              "  \"limitValue\": 100,\n  \"autoAcceptTrusted\": false\n}");

    json stats = request(R"({"id":4,"cmd":"get_stats","args":{}})");
    EXPECT_EQ(stats["ok"]["received"], 0);
    EXPECT_EQ(stats["ok"]["sent"], 0);
    EXPECT_TRUE(stats["ok"]["network"].is_string());

    // The entry carries a null "from" and a "path" on purpose: neither may appear in the history
    // read back below.
    json added = request(
        R"({"id":5,"cmd":"add_history_entry","args":{"entry":{"id":"h1","name":"a.txt","ext":"txt","size":3,"to":"Salon","ago":"quelques secondes","from":null,"path":"/x/a.txt"}}})");
    EXPECT_TRUE(added["ok"].is_null()) << added.dump();
    json history = request(R"({"id":6,"cmd":"get_history"})");
    // Compared as text, not as JSON values, so that the key order and the two left-out fields are
    // both pinned.
    EXPECT_EQ(history["ok"].dump(),
              R"([{"id":"h1","name":"a.txt","ext":"txt","size":3,"to":"Salon","ago":"quelques secondes"}])");
}

TEST_F(HeadlessProcess, KeepsRunningAfterInputClosesAndStopsOnSigterm) {
    // The answer shows that the core is up and serving before its input is closed.
    json r = request(R"({"id":1,"cmd":"get_stats"})");
    ASSERT_TRUE(r.contains("ok"));
    child_->close_stdin();
    // wait_for tells whether the process ended within the time, so false is the good result here.
    EXPECT_FALSE(child_->wait_for(milliseconds(500))) << "the core must outlive its standard input";
    child_->signal(SIGTERM);
    ASSERT_TRUE(child_->wait_for(milliseconds(10000)));
    int status = child_->wait();
    // A process killed by the signal itself would fail WIFEXITED. The core therefore has to handle
    // SIGTERM and leave with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A server or a terminal runs the core without the desktop libraries: the
// running core maps none, and the entry (which also runs the command-line
// subcommands) needs none.
TEST_F(HeadlessProcess, LoadsNoDesktopLibrary) {
    // Once this is answered, the process is the core itself and no longer unshare on its way to
    // starting it, so its memory map is the right one to read.
    ASSERT_TRUE(request(R"({"id":1,"cmd":"get_stats"})").contains("ok"));
    const std::string maps = read_file("/proc/" + std::to_string(child_->pid()) + "/maps");
    // Guards the negative checks below: an empty or foreign map would contain no desktop library
    // either and let them pass for nothing.
    ASSERT_NE(maps.find("libcrypto"), std::string::npos) << "not the core's map:\n" << maps;

    // The map shows what is loaded now, while ldd lists what the loader would need, indirect
    // dependencies included. Its error output is merged in so that a failure can be shown.
    FILE* pipe = ::popen("ldd '" ONDIRA_BINARY "' 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    std::string needed;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) needed.append(buf, n);
    ASSERT_EQ(::pclose(pipe), 0) << needed;

    // Between the library name and .so neither a slash nor white space may stand, so only a file
    // name matches: libgtk-3.so.0 does, a folder called libgtk-data holding another .so does not.
    const std::regex desktop(R"((libgtk|libgdk|libwebkit|libjavascriptcore)[^/\s]*\.so)");
    std::smatch m;
    EXPECT_FALSE(std::regex_search(maps, m, desktop)) << "the running core maps " << m.str();
    EXPECT_FALSE(std::regex_search(needed, m, desktop)) << ONDIRA_BINARY " needs " << m.str();
}

// Two cores on one computer would announce the same device, and only one
// could receive: the second one says why it does not start.
TEST_F(HeadlessProcess, ASecondInstanceSaysAnotherIsRunning) {
    // Waits until the first core serves. Started side by side, either of the two could be the one
    // that is refused.
    ASSERT_TRUE(request(R"({"id":1,"cmd":"get_stats"})").contains("ok"));
    std::vector<std::string> argv{ONDIRA_BINARY, "--headless"};
    // The second core has to enter the first one's network namespace through /proc, or the two
    // would never meet. Without root both already share the machine's network.
    if (::geteuid() == 0)  // the first one runs in a namespace of its own
        argv.insert(argv.begin(), {"nsenter", "--net=/proc/" + std::to_string(child_->pid()) + "/ns/net"});
    // With a home of its own, the second core shares no configuration folder with the first, so
    // the refusal cannot come from there.
    testing::TempDir other_home("ondira-second");
    ChildProcess second(
        argv, {{"HOME", other_home.path().string()}, {"XDG_CONFIG_HOME", (other_home.path() / "config").string()}});
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.wait_for(milliseconds(10000))) << "the second core kept running";
    const int status = second.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // No line within the second becomes an empty text, which fails the comparison instead of
    // reading an absent value.
    EXPECT_EQ(second.read_error_line(milliseconds(1000)).value_or(""),
              "ondira: Ondira est déjà ouvert sur cet ordinateur");
    EXPECT_TRUE(request(R"({"id":2,"cmd":"get_stats"})").contains("ok")) << "the first one must go on";
}

TEST_F(HeadlessProcess, WithoutAddressSaysDiscoveryIsDisabled) {
    // Only root gets the separate namespace in SetUp. A new one has just a loopback interface that
    // is down, hence no IPv4 address.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a network namespace without addresses";
    bool seen = false;
    // Other error lines may come first and are passed over. The loop ends at the wanted line or
    // when a read yields nothing within five seconds.
    while (auto line = child_->read_error_line(milliseconds(5000))) {
        if (*line == "[net] no IPv4 local address \u2014 discovery disabled") {
            seen = true;
            break;
        }
    }
    EXPECT_TRUE(seen);
}

// The shell object alone: questions and their answers, and whole lines under
// concurrent writers.
class ShellPipe : public ::testing::Test {
protected:
    // The shell writes into one end of a pipe and the test reads the other, in the role of the
    // controller.
    void SetUp() override {
        ASSERT_EQ(::pipe(fds_), 0);
        shell_ = std::make_shared<HeadlessShell>(fds_[1]);
    }
    void TearDown() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // Reads byte by byte so that nothing after the newline is taken from the next call. It blocks
    // until a line is there; at end of input or on an error it returns what it has so far.
    std::string read_line() {
        std::string line;
        char c;
        while (::read(fds_[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    int fds_[2];
    std::shared_ptr<HeadlessShell> shell_;
    // Stays empty, so a well-formed command ends in "command x not found". The tests use that
    // answer as proof that a line got past the size and depth checks.
    CommandTable table_;
};

// A controller's input is bounded: an endless line costs at most the limit
// and a deeply nested one never reaches the parser; both get an error line
// and the next line is read as usual.
TEST_F(ShellPipe, OverlongAndOverNestedInputLinesAreRefused) {
    AppHandle handle{shell_, AppState{}};
    const std::string too_long = std::string(HEADLESS_LINE_BYTES + 1, 'x');
    // 26 bytes stand before the filling and 2 after it, so the line is HEADLESS_LINE_BYTES - 30 +
    // 28, two bytes under the limit.
    const std::string just_fits = R"({"id":1,"cmd":"x","args":")" + std::string(HEADLESS_LINE_BYTES - 30, 'a') + "\"}";
    // For example, depth 3 gives "args":[[]], which is the object and two arrays.
    auto nested = [](std::size_t depth) {
        // `depth` levels in all: the outer object and depth - 1 arrays.
        return R"({"id":2,"cmd":"x","args":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    struct Case {
        std::string what;
        std::string input;
        std::string expected;  // in the first output line
    };
    // The endless line has no newline at all, so the refusal cannot wait for one. The unclosed
    // brackets must be refused for their depth, not as a syntax error. In the last case an escaped
    // quote precedes one more bracket: a depth count that took it for the end of the text would go
    // wrong.
    const Case cases[] = {
        {"a line over the limit", too_long + "\n" + R"({"id":9,"cmd":"x"})" + "\n", "longer than"},
        {"an endless last line", too_long + too_long, "longer than"},
        {"a line at the limit", just_fits + "\n", "command x not found"},
        {"nesting at the limit", nested(HEADLESS_JSON_DEPTH) + "\n", "command x not found"},
        {"nesting over the limit", nested(HEADLESS_JSON_DEPTH + 1) + "\n", "nested deeper"},
        {"unclosed nesting", std::string(100000, '[') + "\n", "nested deeper"},
        {"brackets inside text count for nothing",
         R"({"id":3,"cmd":"x","args":{"a":")" + std::string(200, '[') + R"(\"["}})" + "\n", "command x not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.input);
        // Input is fed from another thread while this one reads the pipe, so neither side has to
        // finish first.
        std::thread feeder([&] { run_headless_input(*shell_, table_, handle, in); });
        std::string line = read_line();
        EXPECT_NE(line.find(c.expected), std::string::npos) << line.substr(0, 200);
        // The error line must stay short and not carry the refused input back.
        EXPECT_LT(line.size(), 1000u);
        feeder.join();
        if (c.what == "a line over the limit") {
            EXPECT_EQ(json::parse(read_line())["id"], 9);  // the next line is read
        }
    }
}

// Fills only what the tests have in common; trust, code, total and pair_device_id keep their
// defaults unless a test sets them. The id matters only to tests that withdraw a question.
AcceptQuestion question(std::string title, std::string message, std::string peer, std::string name, std::uint64_t size,
                        std::uint64_t count, std::uint64_t id = 0) {
    AcceptQuestion q;
    q.title = std::move(title);
    q.message = std::move(message);
    q.peer = std::move(peer);
    q.name = std::move(name);
    q.size = size;
    q.count = count;
    q.id = id;
    return q;
}

// Each kind of question shows its own fields and leaves out the others, so a controller can tell
// by a key's presence what applies.
TEST_F(ShellPipe, TheQuestionLineCarriesWhatTheUserMustCompareOrKnow) {
    AppHandle handle{shell_, AppState{}};
    AcceptQuestion transfer = question("t", "m", "10.0.0.2", "a.txt", 5, 1);
    transfer.trust = "warning";
    transfer.trusted_name = "Bureau";
    AcceptQuestion pairing = question("t", "m", "10.0.0.2", "Bureau", 0, 0);
    pairing.kind = "pair";
    pairing.code = "039454";
    // A batch: its first file's size, and the bytes of all its files.
    AcceptQuestion batch = question("t", "m", "10.0.0.2", "a.txt", 5, 6);
    batch.total = 5900000;
    struct Case {
        AcceptQuestion question;
        std::vector<std::pair<std::string, json>> fields;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {transfer, {{"kind", "transfer"}, {"trust", "warning"}, {"trusted_name", "Bureau"}}, {"code", "total"}},
        {pairing, {{"kind", "pair"}, {"code", "039454"}}, {"trust", "trusted_name", "total"}},
        {batch, {{"size", 5}, {"count", 6}, {"total", 5900000}}, {"code"}},
    };
    for (const Case& c : cases) {
        // ask_question blocks until it is answered, so it runs in its own thread while this one
        // plays the controller.
        std::thread asker([&] { (void)shell_->ask_question(c.question); });
        json prompt = json::parse(read_line());
        for (const auto& [key, value] : c.fields) EXPECT_EQ(prompt[key], value) << key;
        for (const std::string& key : c.absent) EXPECT_FALSE(prompt.contains(key)) << key;
        // The answer must quote the number from the prompt line. Refusing is enough here, as it
        // only serves to release the asking thread.
        shell_->handle_line(R"({"answer":)" + prompt["prompt"].dump() + R"(,"accept":false})", table_, handle);
        asker.join();
    }
}

// Peers' names in event lines: C1 controls and direction overrides travel
// as \u escapes, so a terminal showing the lines obeys none of them, and a
// JSON reader gets the very same text.
TEST_F(ShellPipe, EventLinesEscapeControlsAndDirectionOverridesOfPeersTexts) {
    // Holds U+009B, U+202E, an escape character and a bell. The literal is cut after \x9B because
    // a hex escape takes in every hex digit that follows, and the 2 is one.
    const std::string name =
        "Bureau\xC2\x9B"
        "2J\xE2\x80\xAE"
        "gpj.exe\x1b]52;c;eA==\x07";
    shell_->emit_event("transfer://incoming", {{"id", "t1"}, {"name", name}});
    const std::string line = read_line();
    // First the raw bytes must be gone, then their escapes must be there, and last the parsed name
    // must equal the original, so nothing was dropped or replaced.
    EXPECT_EQ(line.find("\xC2\x9B"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xE2\x80\xAE"), std::string::npos) << line;
    EXPECT_EQ(line.find_first_of("\x1b\x07"), std::string::npos) << line;
    EXPECT_NE(line.find("\\u009b"), std::string::npos) << line;
    EXPECT_NE(line.find("\\u202e"), std::string::npos) << line;
    EXPECT_EQ(json::parse(line)["payload"]["name"], name);
}

// The third answer: "pair" counts only with an acceptance, and only where
// the question offered it; old answers keep their meaning.
TEST_F(ShellPipe, APairingOfferIsAnsweredWithAcceptAndPair) {
    AppHandle handle{shell_, AppState{}};
    struct Case {
        bool offered;
        std::string answer;  // after {"answer":N,
        QuestionAnswer expected;
    };
    // The fourth row shows that a refusal wins over "pair":true, and the last one that "pair" is
    // ignored where no offer was made.
    const std::vector<Case> cases = {
        {true, R"("accept":true,"pair":true})", QuestionAnswer::AcceptedAndPair},
        {true, R"("accept":true})", QuestionAnswer::Accepted},
        {true, R"("accept":true,"pair":false})", QuestionAnswer::Accepted},
        {true, R"("accept":false,"pair":true})", QuestionAnswer::Refused},
        {true, R"("accept":false})", QuestionAnswer::Refused},
        {false, R"("accept":true,"pair":true})", QuestionAnswer::Accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer + (c.offered ? " offered" : " not offered"));
        AcceptQuestion q = question("t", "m", "10.0.0.2", "a.txt", 5, 1);
        // A device id in the question is what makes the shell show the pairing offer.
        if (c.offered) q.pair_device_id = "id-b";
        std::atomic<QuestionAnswer> got{QuestionAnswer::Refused};
        std::atomic<bool> done{false};
        std::thread asker([&] {
            got = shell_->ask(q);
            // Set only after ask() returns, so the check below can tell that the malformed answer
            // did not end the question.
            done = true;
        });
        json prompt = json::parse(read_line());
        EXPECT_EQ(prompt.contains("pair_offer"), c.offered);
        if (c.offered) {
            EXPECT_EQ(prompt["pair_offer"], true);
        }
        // A malformed "pair" leaves the question open.
        shell_->handle_line(R"({"answer":)" + prompt["prompt"].dump() + R"(,"accept":true,"pair":"oui"})", table_,
                            handle);
        EXPECT_TRUE(json::parse(read_line()).contains("error"));
        EXPECT_FALSE(done.load());
        shell_->handle_line(R"({"answer":)" + prompt["prompt"].dump() + "," + c.answer, table_, handle);
        asker.join();
        EXPECT_EQ(got.load(), c.expected);
    }
    // The two-way question never shows the offer, whatever the question holds.
    AcceptQuestion q = question("t", "m", "10.0.0.2", "a.txt", 5, 1);
    // The offer is left out although the id is set, and an answer with "pair":true still counts as
    // a plain yes.
    q.pair_device_id = "id-b";
    std::thread asker([&] { EXPECT_TRUE(shell_->ask_question(q)); });
    json prompt = json::parse(read_line());
    EXPECT_FALSE(prompt.contains("pair_offer"));
    shell_->handle_line(R"({"answer":)" + prompt["prompt"].dump() + R"(,"accept":true,"pair":true})", table_, handle);
    asker.join();
}

TEST_F(ShellPipe, QuestionsAreAnsweredByNumberAndRefusedOnceInputCloses) {
    AppHandle handle{shell_, AppState{}};
    AcceptQuestion q = question("Ondira \u2014 R\u00e9ception", "msg", "10.0.0.2", "a.txt", 5, 1);
    // -1 means not answered yet, which keeps it apart from a refusal, 0.
    std::atomic<int> answer{-1};
    std::thread asker([&] { answer = shell_->ask_question(q) ? 1 : 0; });
    json prompt = json::parse(read_line());
    EXPECT_EQ(prompt["title"], "Ondira \u2014 R\u00e9ception");
    EXPECT_EQ(prompt["peer"], "10.0.0.2");
    EXPECT_EQ(prompt["size"], 5);
    EXPECT_EQ(prompt["count"], 1);
    ASSERT_TRUE(prompt["prompt"].is_number_unsigned());

    // A number that belongs to no open question gets an error line and leaves the real question
    // waiting for the next answer.
    shell_->handle_line(R"({"answer":999,"accept":true})", table_, handle);
    EXPECT_TRUE(json::parse(read_line()).contains("error"));
    shell_->handle_line(R"({"answer":)" + prompt["prompt"].dump() + R"(,"accept":true})", table_, handle);
    asker.join();
    EXPECT_EQ(answer, 1);

    // an open question is refused when input closes, and so is every later one
    std::thread second([&] { answer = shell_->ask_question(q) ? 1 : 0; });
    // Taking the prompt line first makes sure the question is open when input closes; otherwise
    // this would test the later case below.
    read_line();
    shell_->input_closed();
    second.join();
    EXPECT_EQ(answer, 0);
    // Called without a thread, since it must return at once; a shell that still waited for an
    // answer would hang here.
    EXPECT_FALSE(shell_->ask_question(q));
}

// Two numbers are in play: the caller withdraws by the question's own id, 41, while the controller
// sees and answers the shell's prompt number.
TEST_F(ShellPipe, AWithdrawnQuestionIsClosedWithALineAndCannotBeAnswered) {
    AppHandle handle{shell_, AppState{}};
    AcceptQuestion q = question("t", "m", "10.0.0.2", "a.txt", 5, 1, 41);
    std::atomic<int> answer{-1};
    std::thread asker([&] { answer = shell_->ask_question(q) ? 1 : 0; });
    json prompt = json::parse(read_line());
    shell_->withdraw_question(41);
    asker.join();
    EXPECT_EQ(answer, 0);
    json withdrawn = json::parse(read_line());
    EXPECT_EQ(withdrawn.dump(), R"({"withdrawn":)" + prompt["prompt"].dump() + "}");
    // An answer that crosses the withdrawal is refused with an error naming the prompt, and cannot
    // accept anything any more.
    shell_->handle_line(R"({"answer":)" + prompt["prompt"].dump() + R"(,"accept":true})", table_, handle);
    EXPECT_EQ(json::parse(read_line())["error"], "no open question " + prompt["prompt"].dump());

    // Withdrawn before it was put: never shown, refused at once.
    shell_->withdraw_question(42);
    q.id = 42;
    EXPECT_FALSE(shell_->ask_question(q));
    // Reading would block if nothing had been written, so a marker is sent. That it is the very
    // next line proves no prompt and no withdrawal came before it.
    shell_->emit_event("marker", json::object());
    EXPECT_EQ(json::parse(read_line())["event"], "marker");
}

// Through the real receiver: a sender that leaves while its question is
// open takes the prompt away, and nothing else is said about it.
TEST_F(ShellPipe, ASenderLeavingWithdrawsItsPrompt) {
    testing::TempDir dir;
    AppHandle handle{shell_, AppState{}};
    // The folder does not exist yet; the last check uses this to show that a transfer nobody
    // accepted creates nothing.
    handle.state.receive_folder->set((dir.path() / "in").string());
    test::OneConnection conn(handle);
    {
        test::RawSender sender(conn.port());
        // Announces ten bytes but sends none of them, so the receiver is still at its question
        // when the sender closes.
        sender.header(test::header_for("w.bin", test::pattern_bytes(10), "S"));
        json prompt = json::parse(read_line());
        ASSERT_TRUE(prompt.contains("prompt")) << prompt.dump();
        sender.close();
        EXPECT_EQ(json::parse(read_line()).dump(), R"({"withdrawn":)" + prompt["prompt"].dump() + "}");
    }
    EXPECT_EQ(conn.error(), SENDER_GONE_ERROR);
    shell_->emit_event("marker", json::object());
    EXPECT_EQ(json::parse(read_line())["event"], "marker");  // no event came between
    EXPECT_FALSE(fs::exists(dir.path() / "in"));
}

// A controller that stops reading must not stop the transfers: they only
// queue their lines, the running progress of each is coalesced, and every
// other line still arrives, in order, once the controller reads again.
TEST_F(ShellPipe, ASlowControllerNeverHoldsUpTransfers) {
    constexpr int kEvents = 20000;  // far more than the pipe holds
    auto progress = [](const std::string& id, int i, const char* status) {
        nlohmann::ordered_json p;
        p["id"] = id;
        p["progress"] = i;
        p["speed"] = 1.0;
        p["status"] = status;
        return p;
    };
    // Nothing reads the pipe while this runs, so any call that waited for room in it would stop
    // the thread and be noticed below.
    auto transfers = std::async(std::launch::async, [&] {
        for (const char* id : {"t1", "t2"}) {
            nlohmann::ordered_json incoming;
            incoming["id"] = id;
            shell_->emit_event("transfer://incoming", incoming);
        }
        for (int i = 0; i < kEvents; ++i) {
            shell_->emit_event("transfer://progress", progress("t1", i, "transferring"));
            shell_->emit_event("transfer://progress", progress("t2", i, "transferring"));
            // Mixes in 20 answers, with ids 0, 1000 and so on up to 19000. They must all survive,
            // unlike the running progress around them.
            if (i % 1000 == 0) shell_->write_line(json{{"id", i}, {"ok", nullptr}});
        }
        shell_->emit_event("transfer://progress", progress("t1", 100, "completed"));
        shell_->emit_event("transfer://progress", progress("t2", 0, "failed"));
    });
    // If the time runs out, the test still goes on to read, which frees a blocked writer: it then
    // fails with a message instead of hanging.
    const bool finished = transfers.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the transfers waited for the controller";

    std::vector<json> lines;
    for (;;) {
        json j = json::parse(read_line());
        lines.push_back(j);
        // The failure of t2 is the last line written, so everything else has arrived by then if
        // the order was kept.
        if (j.contains("payload") && j["payload"]["id"] == "t2" && j["payload"]["status"] == "failed") break;
    }
    transfers.wait();
    std::map<std::string, int> last_progress;
    std::vector<std::string> finals;
    int answers = 0, progress_lines = 0;
    for (auto& j : lines) {
        if (j.contains("ok")) {
            // Answers carry ids in steps of 1000, so counting them checks that none is missing or
            // out of order.
            EXPECT_EQ(j["id"], answers * 1000);
            ++answers;
            continue;
        }
        const std::string id = j["payload"]["id"];
        if (j["event"] == "transfer://incoming") {
            EXPECT_EQ(last_progress.count(id), 0u) << "progress before its incoming notice";
            continue;
        }
        const std::string status = j["payload"]["status"];
        if (status != "transferring") {
            finals.push_back(id + ":" + status);
            continue;
        }
        EXPECT_TRUE(std::find(finals.begin(), finals.end(), id + ":completed") == finals.end());
        int value = j["payload"]["progress"];
        // Values must rise strictly, though gaps are allowed. The -1 lets a first value of 0 pass.
        EXPECT_GT(value, last_progress.count(id) ? last_progress[id] : -1) << "progress went back";
        last_progress[id] = value;
        ++progress_lines;
    }
    EXPECT_EQ(answers, kEvents / 1000);
    EXPECT_EQ(finals, (std::vector<std::string>{"t1:completed", "t2:failed"}));
    EXPECT_EQ(last_progress["t1"], kEvents - 1);  // the newest survives coalescing
    EXPECT_EQ(last_progress["t2"], kEvents - 1);
    // Uncoalesced, the two transfers would give 40000 running lines; fewer means that older ones
    // were replaced.
    EXPECT_LT(progress_lines, 2 * kEvents);
}

TEST_F(ShellPipe, ConcurrentEventsNeverInterleave) {
    constexpr int kThreads = 4, kEach = 200;
    std::string big(3000, 'x');  // larger than one pipe write is atomic for
    std::vector<std::thread> writers;
    // Reads while the others write, and expects all 4 * 200 = 800 lines. The payloads have neither
    // id nor status, and none of them may be merged although they are progress events.
    std::thread reader([&] {
        for (int i = 0; i < kThreads * kEach; ++i) {
            json j = json::parse(read_line(), nullptr, false);
            ASSERT_FALSE(j.is_discarded());
            ASSERT_EQ(j["payload"]["pad"].get<std::string>().size(), big.size());
        }
    });
    // t is copied into each thread because the loop goes on changing it; the rest outlives the
    // threads, which are joined below.
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                nlohmann::ordered_json p;
                p["t"] = t;
                p["pad"] = big;
                shell_->emit_event("transfer://progress", p);
            }
        });
    for (auto& w : writers) w.join();
    reader.join();
}

}  // namespace
}  // namespace ondira
