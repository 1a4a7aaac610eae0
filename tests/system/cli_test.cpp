// The subcommands as a user runs them: real `ondira send|receive|list`
// processes in network namespaces, judged by their exit statuses, their
// output and the files that arrive.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "system/system_support.h"

namespace ondira::system_test {
namespace {

using testing::ChildProcess;

// Each test starts a receiver and waits for its "En attente" line before anything is sent to it.
// start launches a child from command and env_of, and finish turns it into an Ended; run_to_end
// joins the two for commands that need no conversation. Lines are consumed as they are read, so
// what wait_for_line or stderr_says has passed over no longer appears in the Ended. OnTerminal
// takes the place of ChildProcess where the program must see a terminal, and keeps everything it
// has read in one growing text.
struct Ended {
    int status = -1;  // the exit status, or minus the signal that ended it
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// Both folders and the name come from the peer, so two peers on one machine do not share a
// configuration folder.
std::map<std::string, std::string> env_of(Peer& p) {
    return {{"HOME", p.home().string()}, {"XDG_CONFIG_HOME", p.config().string()}, {"COMPUTERNAME", p.name()}};
}

// `ip netns exec` replaces itself with the program it runs, so the child's pid, the signals sent
// to it and its exit status are those of the program itself.
std::vector<std::string> command(Peer& p, const std::vector<std::string>& args) {
    std::vector<std::string> argv = TestNetwork::exec_in(p.ns());
    argv.push_back(ONDIRA_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::unique_ptr<ChildProcess> start(Peer& p, const std::vector<std::string>& args) {
    return std::make_unique<ChildProcess>(command(p, args), env_of(p));
}

// Exit codes run from 0 to 255, so a negative value can only mean a signal: exit(3) gives 3, death
// by SIGKILL gives -9.
int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw); }

// Waits for the end (killing the process after `timeout`) and collects what
// it printed.
Ended finish(ChildProcess& c, seconds timeout) {
    Ended e;
    // The kill lets the wait() below return, so a process that overruns shows up as status -9
    // instead of hanging the test.
    if (!c.wait_for(timeout)) c.signal(SIGKILL);
    e.status = status_of(c.wait());
    while (auto line = c.read_line(milliseconds(200))) e.out.push_back(*line);
    while (auto line = c.read_error_line(milliseconds(200))) e.err.push_back(*line);
    return e;
}

Ended run_to_end(Peer& p, const std::vector<std::string>& args, seconds timeout = wait_s(60)) {
    auto c = start(p, args);
    // With standard input closed, a program that asks something meets end of file instead of
    // waiting for an answer.
    c->close_stdin();
    return finish(*c, timeout);
}

// Puts a newline back after each line, so JSON spread over several lines can be parsed and failure
// messages read as printed. No lines give an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Reads standard output until a line contains `text`.
bool wait_for_line(ChildProcess& c, const std::string& text, seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The short read timeout lets the loop look at the deadline and at the child between
        // lines.
        auto line = c.read_line(milliseconds(500));
        if (line && line->find(text) != std::string::npos) return true;
        // Giving up takes both: no line and no process. Output still buffered after the child has
        // ended is therefore read to its last line first.
        if (!line && !c.running()) return false;
    }
    return false;
}

// The same loop on standard error, ended only by a match or by the deadline.
bool stderr_says(ChildProcess& c, const std::string& text, seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = c.read_error_line(milliseconds(500));
        if (line && line->find(text) != std::string::npos) return true;
    }
    return false;
}

// wchar counts the bytes handed to write calls over the life of the process, printed lines
// included, not just what reached the disk. Callers need the difference of two readings. An
// unreadable file gives 0.
std::uint64_t bytes_written_by(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

bool wait_until(const std::function<bool()>& done, seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it is evaluated at least once even with a
    // timeout of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

class Cli : public System {};

// We are root, whom no permission stops. These run a command as nobody, in
// the peer's namespace with its folders handed over, so that a mode 000
// file or a folder owned by root is really out of its reach.
constexpr uid_t NOBODY = 65534;

bool hand_to_nobody(Peer& p) {
    std::error_code ec;
    fs::permissions(p.root(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
    bool ok = !ec;
    for (const fs::path& own : {p.home(), p.config(), p.config() / "Ondira"})
        ok = ok && ::chown(own.c_str(), NOBODY, NOBODY) == 0;
    for (const auto& entry : fs::directory_iterator(p.config() / "Ondira", ec))
        ok = ok && ::chown(entry.path().c_str(), NOBODY, NOBODY) == 0;
    return ok && !ec;
}

std::unique_ptr<ChildProcess> start_as_nobody(Peer& p, const std::vector<std::string>& args) {
    std::vector<std::string> argv = TestNetwork::exec_in(p.ns());
    argv.insert(argv.end(), {"setpriv", "--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY),
                             "--clear-groups", ONDIRA_BINARY});
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, env_of(p));
}

TEST_F(Cli, FolderArrivesWholeBesideARunningInstanceWhichListFindsNotItself) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& b = add_peer("Bureau", false, false);
    const fs::path folder = a.outbox() / "projet";
    write_file(folder / "notes.txt", "des notes\n");
    write_file(folder / "vide.txt", "");
    write_file(folder / "img" / "photo.bin", random_bytes(3 << 20, 1));
    write_file(folder / "img" / "sous" / "profond.bin", random_bytes(100000, 2));
    const std::string settings_before = testing::read_file(b.config() / "Ondira" / "settings.json");

    auto receiving = start(b, {"receive", "--yes", "--once", "--dir", (b.root() / "in").string()});
    ASSERT_TRUE(wait_for_line(*receiving, "En attente", wait_s(20)));
    // A already runs an instance holding the transfer port.
    auto running = start(a, {"receive", "--dir", (a.root() / "a-in").string()});
    ASSERT_TRUE(wait_for_line(*running, "En attente", wait_s(20)));

    Ended second = run_to_end(a, {"receive", "--yes"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(joined(second.err).find("Ondira est déjà ouvert sur cet ordinateur"), std::string::npos)
        << joined(second.err);

    // `list` beside it: valid JSON every time, B in it once discovered, A never.
    json found;
    for (int round = 0; round < 10 && found.is_null(); ++round) {
        Ended listed = run_to_end(a, {"list", "--json", "--wait", "2"});
        ASSERT_EQ(listed.status, 0) << joined(listed.err);
        json list = json::parse(joined(listed.out), nullptr, false);
        ASSERT_TRUE(list.is_array()) << joined(listed.out);
        for (const auto& d : list) {
            EXPECT_NE(d["name"], "Atelier");
            if (d["name"] == "Bureau") found = d;
        }
    }
    ASSERT_FALSE(found.is_null());
    EXPECT_EQ(found["ip"], b.ip());
    EXPECT_EQ(found["online"], true);
    for (const char* key : {"id", "initials", "kind", "os", "conn", "ping", "gradient"})
        EXPECT_TRUE(found.contains(key)) << key;

    // The name in another case, beside the running instance.
    Ended sent = run_to_end(a, {"send", folder.string(), "--to", "bureau", "--wait", "20"});
    EXPECT_EQ(sent.status, 0) << joined(sent.err);
    Ended received = finish(*receiving, wait_s(30));
    EXPECT_EQ(received.status, 0) << joined(received.err);
    // Each file it took is "reçu", and nothing else: no file said interrupted.
    EXPECT_TRUE(received.err.empty()) << joined(received.err);

    EXPECT_EQ(tree_of(b.root() / "in" / "projet"), tree_of(folder));
    for (const auto& rel : tree_of(folder))
        EXPECT_TRUE(same_content(folder / rel, b.root() / "in" / "projet" / rel)) << rel;
    // Not a terminal: one plain line per finished file, nothing redrawn.
    EXPECT_EQ(sent.out.size(), 4u) << joined(sent.out);
    for (const auto& line : sent.out) {
        EXPECT_EQ(line.rfind("envoyé : projet/", 0), 0u) << line;
        EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    }
    std::size_t receipts = 0;
    for (const auto& line : received.out) receipts += line.rfind("reçu : " + (b.root() / "in").string(), 0) == 0;
    EXPECT_EQ(receipts, 4u) << joined(received.out);
    // The batch in the journal: who, how many files and bytes, accepted by
    // --yes, where; then its end.
    const std::string from = "de « Atelier » " + a.ip() + " (non vérifié), dans " + (b.root() / "in").string();
    const std::string out = joined(received.out);
    EXPECT_NE(out.find("lot accepté par --yes : 4 fichiers, 3.2 Mo, " + from + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("lot reçu : 4 fichiers, 3.2 Mo, " + from + "\n"), std::string::npos) << out;
    // --dir was for that run only.
    EXPECT_EQ(testing::read_file(b.config() / "Ondira" / "settings.json"), settings_before);
}

// A folder's empty sub-folders travel with its files, under the same path
// rules, and the receiver's --once still ends with the batch's files.
TEST_F(Cli, EmptyFoldersArriveBesideTheFiles) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& b = add_peer("Bureau", false, false);
    const fs::path folder = a.outbox() / "album";
    write_file(folder / "photo.jpg", "jpeg");
    fs::create_directories(folder / "vide");
    fs::create_directories(folder / "a" / "b");
    auto receiving = start(b, {"receive", "--yes", "--once", "--dir", (b.root() / "in").string()});
    ASSERT_TRUE(wait_for_line(*receiving, "En attente", wait_s(20)));
    Ended sent = run_to_end(a, {"send", folder.string(), "--to", "Bureau", "--wait", "20"});
    EXPECT_EQ(sent.status, 0) << joined(sent.err);
    Ended received = finish(*receiving, wait_s(30));
    EXPECT_EQ(received.status, 0) << joined(received.err);
    EXPECT_EQ(testing::read_file(b.root() / "in" / "album" / "photo.jpg"), "jpeg");
    EXPECT_TRUE(fs::is_directory(b.root() / "in" / "album" / "vide"));
    EXPECT_TRUE(fs::is_directory(b.root() / "in" / "album" / "a" / "b"));
    EXPECT_EQ(sent.out.size(), 1u) << joined(sent.out);
}

// The sender runs as nobody, to whom a file or a folder of mode 000 is
// really unreadable.
TEST_F(Cli, UnreadableEntriesOfAFolderAreLeftOutAndSaidAndTheRestArrives) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& b = add_peer("Bureau", false, false);
    const fs::path folder = a.outbox() / "album";
    write_file(folder / "photo.jpg", random_bytes(300000, 7));
    write_file(folder / "notes.txt", "des notes");
    write_file(folder / "secret.txt", "à moi seul");
    write_file(folder / "privé" / "caché.txt", "caché");
    fs::permissions(folder / "secret.txt", fs::perms::none);
    fs::permissions(folder / "privé", fs::perms::none);
    fs::create_symlink(a.outbox() / "coffre", folder / "ailleurs");  // no [desktop] line in English
    write_file(a.outbox() / "coffre" / "clé.txt", "clé");
    fs::permissions(a.outbox() / "coffre" / "clé.txt", fs::perms::none);
    ASSERT_TRUE(hand_to_nobody(a));
    auto as_nobody = [&](const std::vector<std::string>& args) {
        auto c = start_as_nobody(a, args);
        c->close_stdin();
        return finish(*c, wait_s(60));
    };

    auto receiving = start(b, {"receive", "--yes", "--once", "--dir", (b.root() / "in").string()});
    ASSERT_TRUE(wait_for_line(*receiving, "En attente", wait_s(20)));
    Ended sent = as_nobody({"send", folder.string(), "--to", "Bureau", "--wait", "20"});
    EXPECT_EQ(sent.status, 5) << joined(sent.err);
    EXPECT_EQ(joined(sent.err),
              "ignoré : « album/secret.txt » n'est pas lisible (Permission denied)\n"
              "ignoré : « album/privé » n'est pas lisible\n"
              "ignoré : « album/ailleurs » est un lien qui mène hors du dossier\n"
              "ondira: 3 éléments n'ont pas été envoyés (voir plus haut)\n");
    Ended received = finish(*receiving, wait_s(30));
    EXPECT_EQ(received.status, 0) << joined(received.err);
    EXPECT_EQ(tree_of(b.root() / "in"), (std::set<std::string>{"album/notes.txt", "album/photo.jpg"}));
    EXPECT_NE(joined(received.out).find("lot accepté par --yes : 2 fichiers, 300 Ko"), std::string::npos)
        << joined(received.out);

    // Given by name, an unreadable folder is said as such, and nothing is sent.
    Ended named = as_nobody({"send", (folder / "privé").string(), "--to", "Bureau", "--wait", "1"});
    EXPECT_EQ(named.status, 2);
    EXPECT_EQ(joined(named.err),
              "ondira: « " + (folder / "privé").string() + " » n'est pas lisible (Permission denied)\n");
    // Nothing readable: each unreadable file said, then why nothing goes.
    Ended nothing = as_nobody({"send", (a.outbox() / "coffre").string(), "--to", "Bureau", "--wait", "1"});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_EQ(joined(nothing.err),
              "ignoré : « coffre/clé.txt » n'est pas lisible (Permission denied)\n"
              "ondira: rien à envoyer : aucun fichier à envoyer dans les dossiers donnés\n");
}

// A service started while the window is open: with --retry, receive says
// once that it waits, stays up without a word, and receives once the port
// is free.
TEST_F(Cli, ReceiveWithRetryWaitsForThePortThenReceives) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& b = add_peer("Bureau", false, false);
    write_file(a.outbox() / "a.txt", "bonjour");

    auto holder = start(b, {"receive", "--dir", (b.root() / "other").string()});
    ASSERT_TRUE(wait_for_line(*holder, "En attente", wait_s(20)));
    auto patient = start(b, {"receive", "--yes", "--once", "--retry", "--dir", (b.root() / "in").string()});
    ASSERT_TRUE(stderr_says(*patient, "nouvel essai dans 5 s", wait_s(20)));
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_TRUE(patient->running());
    EXPECT_FALSE(patient->read_error_line(milliseconds(200))) << "one line while it waits";

    holder->signal(SIGINT);
    EXPECT_TRUE(holder->wait_for(wait_s(10)));
    ASSERT_TRUE(wait_for_line(*patient, "En attente", wait_s(30)));
    Ended sent = run_to_end(a, {"send", (a.outbox() / "a.txt").string(), "--to", "Bureau", "--wait", "20"});
    EXPECT_EQ(sent.status, 0) << joined(sent.err);
    Ended received = finish(*patient, wait_s(30));
    EXPECT_EQ(received.status, 0) << joined(received.err);
    EXPECT_EQ(testing::read_file(b.root() / "in" / "a.txt"), "bonjour");
}

TEST_F(Cli, RefusalUnknownDeviceAndBadArgumentsHaveTheirOwnStatuses) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& b = add_peer("Bureau", false, false);
    write_file(a.outbox() / "a.txt", "bonjour");

    // No terminal and no --yes: the batch is refused.
    auto receiving = start(b, {"receive", "--once", "--dir", (b.root() / "in").string()});
    ASSERT_TRUE(wait_for_line(*receiving, "En attente", wait_s(20)));
    Ended sent = run_to_end(a, {"send", (a.outbox() / "a.txt").string(), "--to", "Bureau", "--wait", "20"});
    EXPECT_EQ(sent.status, 3) << joined(sent.err);
    EXPECT_NE(joined(sent.err).find("Bureau a refusé"), std::string::npos) << joined(sent.err);
    Ended refused = finish(*receiving, wait_s(30));
    EXPECT_EQ(refused.status, 3);
    EXPECT_TRUE(tree_of(b.root() / "in").empty());

    Ended nobody = run_to_end(a, {"send", (a.outbox() / "a.txt").string(), "--to", "Personne", "--wait", "1"});
    EXPECT_EQ(nobody.status, 4);
    ASSERT_EQ(nobody.err.size(), 1u) << joined(nobody.err);
    EXPECT_NE(nobody.err[0].find("introuvable"), std::string::npos);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"send", "a.txt"},
          {"receive", "--bogus"},
          {"list", "--wait"},
          {"send", (a.outbox() / "absent").string(), "--to", "Bureau"},
          {"send", (a.outbox() / "a.txt").string(), "--to", "Bureau", "--limit", "0"},
          // Never the window, whose start would end in "cannot open display".
          {"sned", "a.txt"},
          {"--bogus"},
          {"--headless", "--bogus"}}) {
        Ended bad = run_to_end(a, args);
        EXPECT_EQ(bad.status, 2) << joined(args);
        EXPECT_EQ(bad.err.size(), 1u) << joined(bad.err);
        EXPECT_TRUE(bad.out.empty());
    }
    Ended help = run_to_end(a, {"send", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(joined(help.out).find("--to APPAREIL"), std::string::npos);
}

TEST_F(Cli, InterruptedSendLeavesThePartialAndTheNextSendResumesIt) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& b = add_peer("Bureau", false, false);
    const std::uint64_t size = BIG_FILE_SIZE / 2;
    const fs::path big = a.outbox() / "big.bin";
    write_big_file(big, size, 7);
    const fs::path in = b.root() / "in";

    auto receiving = start(b, {"receive", "--yes", "--dir", in.string()});
    ASSERT_TRUE(wait_for_line(*receiving, "En attente", wait_s(20)));

    // The first send under a limit, so that it is still under way when
    // Ctrl-C comes, however fast the machine and however slow the test's own
    // polling (sanitizer builds); the second at full speed.
    a.configure(false, "", 200);
    auto sending = start(a, {"send", big.string(), "--to", b.ip()});
    // Ctrl-C once a sixteenth has arrived.
    std::optional<fs::path> part;
    ASSERT_TRUE(wait_until(
        [&] {
            part = partial_in(in);
            std::error_code ec;
            return part && fs::file_size(*part, ec) >= size / 16;
        },
        wait_s(60)));
    sending->signal(SIGINT);
    Ended interrupted = finish(*sending, wait_s(30));
    EXPECT_EQ(interrupted.status, 130);
    EXPECT_NE(joined(interrupted.err).find("Envoi annulé"), std::string::npos) << joined(interrupted.err);

    ASSERT_TRUE(stderr_says(*receiving, "interrompu : big.bin", wait_s(30)));
    ASSERT_TRUE(fs::exists(*part));
    const std::uint64_t kept = fs::file_size(*part);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, size);

    a.configure(false);
    const std::uint64_t written_before = bytes_written_by(receiving->pid());
    Ended resumed = run_to_end(a, {"send", big.string(), "--to", b.ip()});
    EXPECT_EQ(resumed.status, 0) << joined(resumed.err);
    ASSERT_TRUE(wait_for_line(*receiving, "reçu : " + (in / "big.bin").string(), wait_s(60)));
    const std::uint64_t written = bytes_written_by(receiving->pid()) - written_before;

    EXPECT_TRUE(same_content(big, in / "big.bin"));
    EXPECT_EQ(tree_of(in), std::set<std::string>{"big.bin"});
    // Only what the partial lacked was written again.
    EXPECT_LT(written, size - kept / 2) << "kept " << kept << " of " << size;
}

// Unlimited, the file crosses the namespaces in a small fraction of the time
// checked, so only a lower bound is needed, and a busy machine can only make
// the send longer.
TEST_F(Cli, LimitHoldsTheSendForThisRunAndLeavesTheSettingsAlone) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& b = add_peer("Bureau", false, false);
    constexpr std::uint32_t LIMIT_MBITS = 10;
    constexpr std::size_t FILE_SIZE = 2'500'000;
    const std::string content = random_bytes(FILE_SIZE, 3);
    write_file(a.outbox() / "lent.bin", content);
    a.configure(false);
    const fs::path settings = a.config() / "Ondira" / "settings.json";
    const std::string settings_before = testing::read_file(settings);
    const fs::path in = b.root() / "in";

    auto receiving = start(b, {"receive", "--yes", "--once", "--dir", in.string()});
    ASSERT_TRUE(wait_for_line(*receiving, "En attente", wait_s(20)));
    const auto begin = std::chrono::steady_clock::now();
    Ended sent = run_to_end(
        a, {"send", (a.outbox() / "lent.bin").string(), "--to", b.ip(), "--limit", std::to_string(LIMIT_MBITS)});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_EQ(sent.status, 0) << joined(sent.err);
    EXPECT_EQ(finish(*receiving, wait_s(30)).status, 0);

    EXPECT_TRUE(holds(in / "lent.bin", content));
    const double at_limit = FILE_SIZE * 8 / (LIMIT_MBITS * 1e6);  // 2 s
    EXPECT_GE(seconds, 0.8 * at_limit) << "the send went faster than --limit allows";
    EXPECT_EQ(testing::read_file(settings), settings_before);
}

// A child whose standard input and output are a pseudo-terminal.
class OnTerminal {
public:
    OnTerminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        // O_NOCTTY keeps the test process from adopting this terminal as its own, and O_CLOEXEC
        // keeps the master out of the program that the child becomes.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // On failure pid_ stays -1, so the destructor has no child to kill and only closes the
        // master if it was opened.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        // Copied at once, because ptsname returns a static buffer that a later call may overwrite.
        const std::string slave_name = ::ptsname(master_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            // This must follow setsid: a session leader without a terminal gets the first one it
            // opens as its controlling terminal.
            int slave = ::open(slave_name.c_str(), O_RDWR);
            // Standard error goes here, so the screen holds only standard output and the
            // terminal's echo.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(null, 2);
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            // The pointers borrow from argv, which stays in place until execvp replaces the
            // process. If that fails, _exit leaves without running the test program's exit
            // handlers a second time.
            for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~OnTerminal() {
        // Stops a child left over by a failed assertion and reaps it. exited_ prevents a signal to
        // a pid that was already released and may belong to another process.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
        if (master_ >= 0) ::close(master_);
    }

    // Reads the terminal until `text` shows.
    bool wait_for(const std::string& text, seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // The search covers all that was read so far, so text split over two reads is found, and
        // so is text that arrived with an earlier chunk.
        while (screen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char chunk[1024];
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            // Once the child has closed its side, Linux makes this read fail, so an early exit
            // ends the wait before the deadline.
            if (n <= 0) return false;
            screen_.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }
    // What is written to the master reaches the child as keyboard input; in line mode the text
    // must end in a newline to be delivered.
    void type(const std::string& text) { (void)!::write(master_, text.data(), text.size()); }
    int wait() {
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        exited_ = true;
        return status_of(raw);
    }
    bool wait_exit(seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                exited_ = true;
                // A reaped child cannot be waited for again, so its status is kept for status().
                status_ = status_of(raw);
                return true;
            }
            ::usleep(20000);
        }
        return false;
    }
    int status() const { return status_; }
    const std::string& screen() const { return screen_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    // Set by wait_exit only; wait() returns its result without storing it.
    int status_ = -1;
    std::string screen_;
};

// The question gives the batch's total, whichever version the sender
// speaks (a stream, or one connection per file).
TEST_F(Cli, AnsweringNoOnTheTerminalKeepsNothing) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& b = add_peer("Bureau", false, false);
    write_file(a.outbox() / "lot" / "un.txt", random_bytes(2500000, 1));
    write_file(a.outbox() / "lot" / "deux.txt", random_bytes(3400000, 2));
    const fs::path in = b.root() / "in";

    struct Sender {
        const char* binary;
        std::map<std::string, std::string> env;
    };
    for (const Sender& sender :
         {Sender{ONDIRA_BINARY, {}}, Sender{ONDIRA_HEADLESS_TEST_BINARY, {{"ONDIRA_TEST_VERSION2_ONLY", "1"}}}}) {
        SCOPED_TRACE(sender.env.empty() ? "stream" : "version 2");
        OnTerminal receiving(command(b, {"receive", "--once", "--dir", in.string()}), env_of(b));
        ASSERT_TRUE(receiving.wait_for("En attente", wait_s(20))) << receiving.screen();
        std::vector<std::string> argv = TestNetwork::exec_in(a.ns());
        argv.insert(argv.end(),
                    {sender.binary, "send", (a.outbox() / "lot").string(), "--to", "Bureau", "--wait", "20"});
        std::map<std::string, std::string> env = env_of(a);
        env.insert(sender.env.begin(), sender.env.end());
        ChildProcess sending(argv, env);
        ASSERT_TRUE(receiving.wait_for("Accepter ? [o/N]", wait_s(30))) << receiving.screen();
        EXPECT_NE(receiving.screen().find(a.ip() + " (non vérifié) souhaite envoyer 2 fichiers, 5.9 Mo (dont « lot/"),
                  std::string::npos)
            << receiving.screen();
        receiving.type("n\n");

        ASSERT_TRUE(receiving.wait_exit(wait_s(30)));
        EXPECT_EQ(receiving.status(), 3);
        Ended sent = finish(sending, wait_s(30));
        EXPECT_EQ(sent.status, 3) << joined(sent.err);
        EXPECT_TRUE(tree_of(in).empty());
    }
}

// A line typed while nothing was asked (or left from an earlier answer)
// would accept a batch the user never saw: it is thrown away.
TEST_F(Cli, ALineTypedBeforeTheQuestionDoesNotAnswerIt) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& b = add_peer("Bureau", false, false);
    write_file(a.outbox() / "a.txt", "bonjour");
    const fs::path in = b.root() / "in";
    OnTerminal receiving(command(b, {"receive", "--once", "--dir", in.string()}), env_of(b));
    ASSERT_TRUE(receiving.wait_for("En attente", wait_s(20))) << receiving.screen();
    receiving.type("o\n");
    ASSERT_TRUE(receiving.wait_for("o\r\n", wait_s(5))) << receiving.screen();  // the echo: it is in the queue
    auto sending = start(a, {"send", (a.outbox() / "a.txt").string(), "--to", "Bureau", "--wait", "20"});
    ASSERT_TRUE(receiving.wait_for("Accepter ? [o/N]", wait_s(30))) << receiving.screen();
    // Still asking: the early "o" did not count.
    EXPECT_FALSE(receiving.wait_exit(seconds(1)));
    receiving.type("n\n");
    ASSERT_TRUE(receiving.wait_exit(wait_s(30)));
    EXPECT_EQ(receiving.status(), 3) << receiving.screen();
    EXPECT_EQ(finish(*sending, wait_s(30)).status, 3);
    EXPECT_TRUE(tree_of(in).empty());
}

// What a device announces, what it names its files and what it said when it
// paired are its own choice of bytes: none of them may reach the terminal as
// an escape sequence (a clipboard write, a screen clear, a title).
TEST_F(Cli, HostileNamesPrintCleanInListReceiveAndTrusted) {
    const std::string clipboard = "\x1b]52;c;cm0gLXJmIH4=\x07";
    const std::string clear = "\x1b[2J\x1b[H";
    const std::string c1 =
        "\xC2\x9B"
        "31m";
    Peer& h = add_peer("Imprimante" + clipboard + clear + c1, false, false);
    Peer& b = add_peer("Bureau", false, false);
    write_file(h.outbox() / "a.txt", "contenu");
    auto raw = [&](const std::vector<std::string>& lines) {
        const std::string all = joined(lines);
        return all.find_first_of("\x1b\x07") != std::string::npos || all.find("\xC2\x9B") != std::string::npos;
    };

    h.start();
    auto receiving = start(b, {"receive", "--yes", "--once", "--dir", (b.root() / "in").string()});
    ASSERT_TRUE(wait_for_line(*receiving, "En attente", wait_s(20)));
    const std::string to_b = h.find(b);
    ASSERT_FALSE(to_b.empty());
    ASSERT_EQ(h.send("t1", h.outbox() / "a.txt", to_b, std::string("lot"), 1,
                     std::string("titre" + clipboard + clear + c1 + ".txt"))["ok"],
              nullptr);
    Ended received = finish(*receiving, wait_s(30));
    EXPECT_EQ(received.status, 0) << joined(received.err);
    EXPECT_NE(joined(received.out).find("reçu : "), std::string::npos) << joined(received.out);
    EXPECT_FALSE(raw(received.out)) << joined(received.out);
    EXPECT_FALSE(raw(received.err)) << joined(received.err);

    bool listed = false;
    for (int round = 0; round < 5 && !listed; ++round) {
        Ended list = run_to_end(b, {"list", "--wait", "2"});
        listed = joined(list.out).find("Imprimante") != std::string::npos;
        EXPECT_FALSE(raw(list.out)) << joined(list.out);
        Ended as_json = run_to_end(b, {"list", "--json", "--wait", "2"});
        EXPECT_FALSE(raw(as_json.out)) << joined(as_json.out);
        const json parsed = json::parse(joined(as_json.out), nullptr, false);
        ASSERT_TRUE(parsed.is_array()) << joined(as_json.out);
        for (const auto& d : parsed) {
            if (d["ip"] == h.ip()) {
                EXPECT_EQ(d["name"], h.name()) << "JSON keeps the name as it was";
            }
        }
    }
    EXPECT_TRUE(listed);

    json entry = {{"id", "id" + clear},
                  {"name", "Tablette" + clipboard + c1},
                  {"key", std::string(64, 'a')},
                  {"fingerprint", "aaaa aaaa aaaa aaaa"},
                  {"paired", 1},
                  {"last_seen", 1}};
    std::ofstream(b.config() / "Ondira" / "trusted_devices.json") << json::array({entry}).dump();
    Ended trusted = run_to_end(b, {"trusted"});
    EXPECT_EQ(trusted.status, 0);
    EXPECT_NE(joined(trusted.out).find("Tablette"), std::string::npos) << joined(trusted.out);
    EXPECT_FALSE(raw(trusted.out)) << joined(trusted.out);
    Ended trusted_json = run_to_end(b, {"trusted", "--json"});
    EXPECT_FALSE(raw(trusted_json.out)) << joined(trusted_json.out);
}

// `trusted remove` by id or by the name paired under; a name that two
// paired devices carry names neither, and removes nothing.
TEST_F(Cli, TrustedRemoveTakesAnIdOrANameAndListsTheDevicesOfAnAmbiguousName) {
    Peer& b = add_peer("Bureau", false, false);
    const std::string clear = "\x1b[2J";
    auto paired = [](const std::string& id, const std::string& name, char key) {
        return json{{"id", id},
                    {"name", name},
                    {"key", std::string(64, key)},
                    {"fingerprint", std::string(4, key) + " " + std::string(4, key)},
                    {"paired", 1},
                    {"last_seen", 1}};
    };
    const fs::path stored = b.config() / "Ondira" / "trusted_devices.json";
    std::ofstream(stored) << json::array({paired("tab-1" + clear, "Tablette", 'a'), paired("tab-2", "TABLETTE", 'b'),
                                          paired("port-1", "Portable", 'c')})
                                 .dump();
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& d : json::parse(testing::read_file(stored), nullptr, false)) out.push_back(d["id"]);
        return out;
    };

    Ended ambiguous = run_to_end(b, {"trusted", "remove", "tablette"});
    EXPECT_EQ(ambiguous.status, 4) << joined(ambiguous.err);
    const std::string said = joined(ambiguous.err);
    EXPECT_NE(said.find("plusieurs appareils de confiance"), std::string::npos) << said;
    EXPECT_NE(said.find("tab-2"), std::string::npos) << said;
    EXPECT_NE(said.find("tab-1"), std::string::npos) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    EXPECT_EQ(ids().size(), 3u);

    Ended by_name = run_to_end(b, {"trusted", "remove", "portable"});
    EXPECT_EQ(by_name.status, 0) << joined(by_name.err);
    EXPECT_NE(joined(by_name.out).find("« Portable »"), std::string::npos) << joined(by_name.out);
    EXPECT_EQ(ids(), (std::vector<std::string>{"tab-1" + clear, "tab-2"}));

    Ended by_id = run_to_end(b, {"trusted", "remove", "tab-2"});
    EXPECT_EQ(by_id.status, 0) << joined(by_id.err);
    EXPECT_EQ(ids(), std::vector<std::string>{"tab-1" + clear});

    Ended unknown = run_to_end(b, {"trusted", "remove", "Portable"});
    EXPECT_EQ(unknown.status, 4);
    EXPECT_EQ(unknown.err.size(), 1u) << joined(unknown.err);
}

// `receive --yes` and a device that announces a paired device's id without
// its key: refused, with a line that says why. (Until this receiver has
// heard the announcement the sender is only unverified, and accepted.)
TEST_F(Cli, YesRefusesASenderPassingItselfOffAsAPairedDevice) {
    Peer& g = add_peer("Alpha", false, false);
    Peer& b = add_peer("Bureau", false, false);
    std::ofstream(g.config() / "Ondira" / "device_id") << "alpha-0001";
    const json alpha = {
        {"id", "alpha-0001"}, {"name", "Alpha"}, {"key", std::string(64, 'c')}, {"fingerprint", "cccc cccc cccc cccc"},
        {"paired", 1},        {"last_seen", 1}};
    std::ofstream(b.config() / "Ondira" / "trusted_devices.json") << json::array({alpha}).dump();
    write_file(g.outbox() / "a.txt", "pas Alpha");
    g.start();

    auto receiving = start(b, {"receive", "--yes", "--dir", (b.root() / "in").string()});
    ASSERT_TRUE(wait_for_line(*receiving, "En attente", wait_s(20)));
    const std::string to_b = g.find(b);
    ASSERT_FALSE(to_b.empty());
    bool refused = false;
    std::string said;
    for (int attempt = 0; attempt < 20 && !refused; ++attempt) {
        const std::string id = "t" + std::to_string(attempt);
        ASSERT_EQ(g.send(id, g.outbox() / "a.txt", to_b, "lot" + std::to_string(attempt))["ok"], nullptr);
        ASSERT_TRUE(g.wait_final(id, wait_s(30)));
        while (auto line = receiving->read_error_line(milliseconds(300))) {
            said += *line + "\n";
            refused = refused || line->find("se présente comme « Alpha », un appareil de confiance, sans le prouver") !=
                                     std::string::npos;
        }
        if (!refused) std::this_thread::sleep_for(milliseconds(500));
    }
    EXPECT_TRUE(refused) << said;
    receiving->signal(SIGINT);
    (void)finish(*receiving, wait_s(10));
}

// `send --to` a paired device's name while that device is away: another
// device announcing the same name (under a new id, or under the paired id
// itself) gets nothing, and the send says why.
TEST_F(Cli, ASquatterOfAPairedNameGetsNothing) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& s = add_peer("Bureau", true, false);  // accepts everything
    const json bureau = {{"id", "bureau-0001"},
                         {"name", "Bureau"},
                         {"key", std::string(64, 'd')},
                         {"fingerprint", "dddd dddd dddd dddd"},
                         {"paired", 1},
                         {"last_seen", 1}};
    std::ofstream(a.config() / "Ondira" / "trusted_devices.json") << json::array({bureau}).dump();
    write_file(a.outbox() / "a.txt", "pour Bureau seulement");
    struct Case {
        const char* what;
        const char* squatter_id;  // nullptr: an id of its own
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"the same name under another id", nullptr, 4, "est un appareil de confiance qui ne s'annonce pas"},
        {"the paired id without its key", "bureau-0001", 1, "la clé de cet appareil a changé"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.squatter_id) std::ofstream(s.config() / "Ondira" / "device_id") << c.squatter_id;
        s.start();
        // Listed under its name by a plain `list` first: it is there to be found.
        bool listed = false;
        for (int round = 0; round < 10 && !listed; ++round)
            listed = joined(run_to_end(a, {"list", "--wait", "1"}).out).find("Bureau") != std::string::npos;
        ASSERT_TRUE(listed);
        Ended sent = run_to_end(a, {"send", (a.outbox() / "a.txt").string(), "--to", "bureau", "--wait", "3"});
        EXPECT_EQ(sent.status, c.status) << joined(sent.err);
        EXPECT_NE(joined(sent.err).find(c.says), std::string::npos) << joined(sent.err);
        EXPECT_TRUE(s.incoming().empty()) << "the squatter was offered the file";
        EXPECT_FALSE(fs::exists(s.downloads() / "a.txt"));
        s.stop();
    }
}

// What the receiving side cannot do is said as such, to both people: a
// full disk is not a refusal, and a folder nobody can write into is said at
// start and at the first file, with no promise of a partial file.
TEST_F(Cli, AFullDiskAndAnUnwritableFolderAreSaidAsSuch) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& b = add_peer("Bureau", false, false);
    SmallDisk small(b.root() / "petit", "3m");
    SmallDisk sealed(b.root() / "scellé", "1m", MS_RDONLY);
    ASSERT_TRUE(small.ok() && sealed.ok());
    write_file(a.outbox() / "photo.bin", random_bytes(5000000, 4));
    write_file(a.outbox() / "a.txt", "bonjour");

    auto full = start(b, {"receive", "--yes", "--once", "--dir", (b.root() / "petit").string()});
    ASSERT_TRUE(wait_for_line(*full, "En attente", wait_s(20)));
    Ended sent = run_to_end(a, {"send", (a.outbox() / "photo.bin").string(), "--to", "Bureau", "--wait", "20"});
    EXPECT_EQ(sent.status, 1) << joined(sent.err);
    ASSERT_EQ(sent.err.size(), 1u) << joined(sent.err);
    // The figures come over the stream as over a connection of its own.
    EXPECT_EQ(sent.err[0].rfind("ondira: pas assez de place sur Bureau (il faut 5,0 Mo, ", 0), 0u) << sent.err[0];
    EXPECT_NE(sent.err[0].find(" Mo libres)"), std::string::npos) << sent.err[0];
    full->signal(SIGINT);
    Ended stopped = finish(*full, wait_s(10));
    EXPECT_NE(joined(stopped.err).find("interrompu : photo.bin (pas assez de place dans "), std::string::npos)
        << joined(stopped.err);
    EXPECT_FALSE(partial_in(b.root() / "petit"));

    auto unwritable = start(b, {"receive", "--yes", "--dir", (b.root() / "scellé").string()});
    ASSERT_TRUE(wait_for_line(*unwritable, "En attente", wait_s(20)));
    EXPECT_TRUE(stderr_says(
        *unwritable,
        "attention : impossible d'écrire dans " + (b.root() / "scellé").string() + " (Read-only file system)",
        wait_s(5)));
    Ended refused = run_to_end(a, {"send", (a.outbox() / "a.txt").string(), "--to", "Bureau", "--wait", "20"});
    EXPECT_EQ(refused.status, 1) << joined(refused.err);
    EXPECT_EQ(joined(refused.err), "ondira: Bureau ne peut pas écrire dans son dossier de réception\n");
    unwritable->signal(SIGINT);
    Ended said = finish(*unwritable, wait_s(10));
    EXPECT_NE(joined(said.err).find("interrompu : a.txt (impossible d'écrire dans "), std::string::npos)
        << joined(said.err);
    EXPECT_EQ(joined(said.err).find("partiel"), std::string::npos) << joined(said.err);

    // A folder of another user's, as most unwritable folders are: the
    // receiver runs as nobody, the folder is root's.
    const fs::path theirs = b.root() / "à root";
    fs::create_directories(theirs);
    ASSERT_TRUE(hand_to_nobody(b));
    auto denied = start_as_nobody(b, {"receive", "--yes", "--dir", theirs.string()});
    ASSERT_TRUE(wait_for_line(*denied, "En attente", wait_s(20)));
    EXPECT_TRUE(stderr_says(*denied, "attention : impossible d'écrire dans " + theirs.string() + " (Permission denied)",
                            wait_s(5)));
    Ended turned_away = run_to_end(a, {"send", (a.outbox() / "a.txt").string(), "--to", "Bureau", "--wait", "20"});
    EXPECT_EQ(turned_away.status, 1) << joined(turned_away.err);
    EXPECT_EQ(joined(turned_away.err), "ondira: Bureau ne peut pas écrire dans son dossier de réception\n");
    denied->signal(SIGINT);
    finish(*denied, wait_s(10));
    EXPECT_TRUE(tree_of(theirs).empty());
}

// Reachability probes connect and close by design; a receiver on the
// command line does not report them, nor anything else, unless asked.
TEST_F(Cli, ABrowsingPeerLeavesTheReceiverQuiet) {
    Peer& a = add_peer("Atelier", false, false);
    Peer& b = add_peer("Bureau", false, false);
    auto receiving = start(b, {"receive", "--dir", (b.root() / "in").string()});
    ASSERT_TRUE(wait_for_line(*receiving, "En attente", wait_s(20)));
    // A headless instance browses and probes every device it lists, every
    // 10 s; `list` probes once more.
    a.start();
    ASSERT_FALSE(a.find(b).empty());
    EXPECT_EQ(run_to_end(a, {"list", "--wait", "2"}).status, 0);
    std::this_thread::sleep_for(seconds(30));
    receiving->signal(SIGINT);
    Ended quiet = finish(*receiving, wait_s(10));
    for (const auto& line : quiet.err) EXPECT_EQ(line.find("[net]"), std::string::npos) << line;
    EXPECT_EQ(joined(quiet.err), "Réception arrêtée.\n");
}

}  // namespace
}  // namespace ondira::system_test
