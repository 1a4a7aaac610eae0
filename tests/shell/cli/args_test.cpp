// The subcommands' command line: what each word list asks for, and the one
// line said when it asks for nothing sensible.
#include "shell/cli/args.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ondira {
namespace {

// Splits a line at blanks only, with no quoting, so a case cannot hold an argument with a space in
// it or an empty one. The views returned point into storage: it has to outlive them, and the next
// call with the same storage clears it and ends the views of the call before.
std::vector<std::string_view> words(const std::string& line, std::vector<std::string>& storage) {
    std::istringstream in(line);
    storage.clear();
    for (std::string w; in >> w;) storage.push_back(w);
    // The views are made only once storage has stopped growing: a push_back that reallocates moves
    // the strings, and a short string may keep its characters inside the object that moved.
    return {storage.begin(), storage.end()};
}

TEST(CliArgs, OnlyTheSubcommandsLeaveTheWindowAndHeadlessShellAlone) {
    std::vector<std::string> s;
    EXPECT_FALSE(is_cli_invocation({}));
    EXPECT_FALSE(is_cli_invocation(words("--headless", s)));
    EXPECT_FALSE(is_cli_invocation(words("--test-page-dir /tmp/p", s)));
    // The value after "--test-page-dir" is not taken for a command here, and "--display=:1" counts
    // as one word. The same options followed by a stray word, such as "extra" or "sned" in the
    // loop below, do make it a command-line matter.
    EXPECT_FALSE(is_cli_invocation(words("--display=:1 --test-page-dir /tmp/p", s)));
    // Mistakes are the command line's too: one line and status 2, never a window.
    for (const char* line : {"send a --to b", "receive", "list", "--help", "-h", "help", "help send", "--version",
                             "foo", "--bogus", "--exit-on-eof", "--test-page-dir /tmp/p extra", "--display :1 sned"})
        EXPECT_TRUE(is_cli_invocation(words(line, s))) << line;
}

// Headless has its own check beside parse_cli: "--exit-on-eof" passes here together with
// "--headless", in either order, while parse_cli refuses it alone in MistakesGetOneLineSayingWhat.
TEST(CliArgs, TheHeadlessCoreTakesOnlyItsOwnOption) {
    std::vector<std::string> s;
    for (const char* line : {"--headless", "--headless --exit-on-eof", "--exit-on-eof --headless"})
        EXPECT_TRUE(check_headless_arguments(words(line, s)).ok()) << line;
    struct Case {
        const char* line;
        const char* says;
    };
    // The messages are compared whole. A value glued to an option that takes none makes the whole
    // word unknown, so the message repeats "--exit-on-eof=1" and not just the option's name. A
    // command word is refused even with "--headless" after it.
    for (const Case& c : {Case{"--headless --exit-on-eof=1", "option inconnue pour --headless : --exit-on-eof=1"},
                          Case{"--headless --verbose", "option inconnue pour --headless : --verbose"},
                          Case{"send --headless", "argument inattendu : « send »"}}) {
        const Status checked = check_headless_arguments(words(c.line, s));
        ASSERT_FALSE(checked.ok()) << c.line;
        EXPECT_EQ(checked.error(), c.says);
    }
}

// Each case lists all the fields it expects, defaults included, so an option that leaks into
// another field fails too.
TEST(CliArgs, ReadsEachCommandsOptions) {
    std::vector<std::string> s;
    struct Case {
        std::string line;
        CliCommand command;
        std::vector<std::string> paths;
        // Filled from send's --to, and from pair's plain word: "pair Bureau" gives "Bureau" here
        // and leaves paths empty.
        std::string to;
        // Without --wait this is 5, except for list, where it is 2.
        double wait_s;
        // Empty when --dir is not given; otherwise the text as typed, so "rel" stays relative.
        std::optional<std::string> dir;
        bool yes, once, json;
    };
    const std::vector<Case> cases = {
        {"send a.txt --to Bureau", CliCommand::Send, {"a.txt"}, "Bureau", 5, {}, false, false, false},
        {"send --to=10.0.0.2 a b/ --wait 0.5", CliCommand::Send, {"a", "b/"}, "10.0.0.2", 0.5, {}, false, false, false},
        // "--" makes option-looking names plain paths; "-" alone is a path.
        {"send --to X -- --wait -", CliCommand::Send, {"--wait", "-"}, "X", 5, {}, false, false, false},
        // The last of a repeated option wins.
        {"send f --to A --to B --wait=3 --wait 0", CliCommand::Send, {"f"}, "B", 0, {}, false, false, false},
        {"receive", CliCommand::Receive, {}, "", 5, {}, false, false, false},
        {"receive --dir /tmp/x --yes --once", CliCommand::Receive, {}, "", 5, "/tmp/x", true, true, false},
        {"receive --dir=rel", CliCommand::Receive, {}, "", 5, "rel", false, false, false},
        {"list", CliCommand::List, {}, "", 2, {}, false, false, false},
        {"list --json --wait 10", CliCommand::List, {}, "", 10, {}, false, false, true},
        {"pair Bureau", CliCommand::Pair, {}, "Bureau", 5, {}, false, false, false},
        {"pair --wait 1 10.0.0.2", CliCommand::Pair, {}, "10.0.0.2", 1, {}, false, false, false},
        {"trusted", CliCommand::Trusted, {}, "", 5, {}, false, false, false},
        {"trusted --json", CliCommand::Trusted, {}, "", 5, {}, false, false, true},
    };
    for (const Case& c : cases) {
        auto o = parse_cli(words(c.line, s));
        // A refused line ends the whole test, not just this case, because the checks below read
        // through o and need it to hold a value.
        ASSERT_TRUE(o.ok()) << c.line << ": " << o.error();
        EXPECT_EQ(o->command, c.command) << c.line;
        EXPECT_EQ(o->paths, c.paths) << c.line;
        EXPECT_EQ(o->to, c.to) << c.line;
        // Exact equality of doubles holds here because the waits used, such as 0.5 and 10, have
        // exact binary forms. A case with 0.1 would depend on how the text is converted.
        EXPECT_EQ(o->wait_s, c.wait_s) << c.line;
        EXPECT_EQ(o->dir, c.dir) << c.line;
        EXPECT_EQ(o->yes, c.yes) << c.line;
        EXPECT_EQ(o->once, c.once) << c.line;
        EXPECT_EQ(o->json, c.json) << c.line;
        // No line of the table asks for a removal, and plain "trusted" must leave this empty: it
        // is what sets listing apart from "trusted remove id-1" below.
        EXPECT_FALSE(o->remove_id) << c.line;
    }
    auto removal = parse_cli(words("trusted remove id-1", s));
    ASSERT_TRUE(removal.ok()) << removal.error();
    EXPECT_EQ(removal->remove_id, "id-1");
    // retry is not a field of Case, so it is checked apart: set when asked for, and off for a
    // plain "receive".
    auto patient = parse_cli(words("receive --yes --retry", s));
    ASSERT_TRUE(patient.ok()) << patient.error();
    EXPECT_TRUE(patient->retry);
    EXPECT_FALSE(parse_cli(words("receive", s))->retry);
    // "--version" stands in place of a command and takes nothing after it: "--version now" is
    // refused.
    auto version = parse_cli(words("--version", s));
    ASSERT_TRUE(version.ok()) << version.error();
    EXPECT_TRUE(version->version);
    EXPECT_FALSE(parse_cli(words("--version now", s)).ok());
}

TEST(CliArgs, SendTakesARateLimitInWholeMbits) {
    std::vector<std::string> s;
    struct Case {
        std::string line;
        // Empty means that the line sets no limit, which differs from a limit of 0: that one is
        // refused as a value.
        std::optional<std::uint32_t> limit;
    };
    // 1 and 100000 are the two ends of the accepted range; 0 and 100001 are refused in
    // MistakesGetOneLineSayingWhat. A repeated --limit follows the rule of the other options: of 5
    // then 7, 7 stays.
    const std::vector<Case> cases = {
        {"send f --to B", std::nullopt},           {"send f --to B --limit 10", 10u},
        {"send --limit=1 f --to B", 1u},           {"send f --to B --limit 100000", 100000u},
        {"send f --to B --limit 5 --limit 7", 7u},
    };
    for (const Case& c : cases) {
        auto o = parse_cli(words(c.line, s));
        ASSERT_TRUE(o.ok()) << c.line << ": " << o.error();
        EXPECT_EQ(o->limit_mbits, c.limit) << c.line;
    }
}

TEST(CliArgs, HelpWinsWhereverItIsAndNamesItsCommand) {
    std::vector<std::string> s;
    struct Case {
        std::string line;
        // The command that the help is about, empty for the general help. The parsed command
        // itself becomes Help in both: "send --help" gives command Help and help_on Send.
        std::optional<CliCommand> on;
    };
    const std::vector<Case> cases = {
        {"--help", std::nullopt},
        {"-h", std::nullopt},
        {"help", std::nullopt},
        {"help receive", CliCommand::Receive},
        {"send --help", CliCommand::Send},
        // Mistakes around it do not hide the help.
        {"send --bogus -h", CliCommand::Send},
        {"list --wait abc --help", CliCommand::List},
    };
    for (const Case& c : cases) {
        auto o = parse_cli(words(c.line, s));
        ASSERT_TRUE(o.ok()) << c.line << ": " << o.error();
        EXPECT_EQ(o->command, CliCommand::Help) << c.line;
        EXPECT_EQ(o->help_on, c.on) << c.line;
    }
    // After "--", "--help" is a file to send.
    auto sent = parse_cli(words("send --to X -- --help", s));
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(sent->paths, std::vector<std::string>{"--help"});
}

TEST(CliArgs, MistakesGetOneLineSayingWhat) {
    std::vector<std::string> s;
    struct Case {
        std::string line;
        // A part the message must contain, not all of it, so the words around it can change
        // without touching the table.
        std::string says;
    };
    // Several values are numbers that a plain conversion would let through: "nan" parses as a
    // double, "5s" and "10M" start with digits, and 99999999999 is beyond 32 bits, where the
    // largest value is 4294967295. They must be refused, not cut short or wrapped. 3601 is just
    // above an hour in seconds.
    const std::vector<Case> cases = {
        {"send a.txt", "--to manquante"},
        {"send --to Bureau", "aucun fichier"},
        {"send a --to", "--to demande une valeur"},
        {"send a --to=", "--to demande un appareil"},
        {"send a --to B --yes", "option inconnue pour send : --yes"},
        {"send a --to B --wait -1", "valeur invalide pour --wait : « -1 »"},
        {"send a --to B --wait nan", "valeur invalide pour --wait"},
        {"send a --to B --wait 5s", "valeur invalide pour --wait"},
        {"send a --to B --wait 3601", "valeur invalide pour --wait"},
        {"send a --to B --limit", "--limit demande une valeur"},
        {"send a --to B --limit 0", "valeur invalide pour --limit : « 0 »"},
        {"send a --to B --limit -5", "valeur invalide pour --limit"},
        {"send a --to B --limit 2.5", "valeur invalide pour --limit"},
        {"send a --to B --limit 10M", "valeur invalide pour --limit"},
        {"send a --to B --limit 100001", "valeur invalide pour --limit"},
        {"send a --to B --limit 99999999999", "valeur invalide pour --limit"},
        {"receive --limit 5", "option inconnue pour receive : --limit"},
        {"receive --dir", "--dir demande une valeur"},
        {"receive --yes=no", "--yes ne prend pas de valeur"},
        {"receive extra", "argument inattendu : « extra »"},
        {"receive --json", "option inconnue pour receive : --json"},
        {"list --to X", "option inconnue pour list : --to"},
        {"pair", "aucun appareil à associer"},
        {"pair a b", "argument inattendu : « b »"},
        {"pair a --json", "option inconnue pour pair : --json"},
        {"trusted remove", "demande le nom ou l'identifiant"},
        {"trusted forget x", "argument inattendu : « forget »"},
        {"trusted remove a b", "argument inattendu : « b »"},
        {"help sned", "commande inconnue : « sned »"},
        {"sned a --to B", "commande inconnue : « sned »"},
        {"--bogus", "option inconnue : --bogus"},
        {"--bogus=1 send", "option inconnue : --bogus"},
        {"--exit-on-eof", "--exit-on-eof va avec --headless"},
        {"--display :1 sned", "commande inconnue : « sned »"},
        {"help send list", "argument inattendu : « list »"},
    };
    for (const Case& c : cases) {
        auto o = parse_cli(words(c.line, s));
        ASSERT_FALSE(o.ok()) << c.line;
        EXPECT_NE(o.error().find(c.says), std::string::npos) << c.line << " -> " << o.error();
        // The error is meant to be said as a single line, so no message may bring its own line
        // break.
        EXPECT_EQ(o.error().find('\n'), std::string::npos) << c.line;
    }
}

}  // namespace
}  // namespace ondira
