// The subcommands' texts: the progress line, the device look-up and table,
// the terminal question, and the help that the manual page repeats.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/cli/devices.h"
#include "shell/cli/progress.h"
#include "shell/cli/question.h"
#include "shell/cli/text.h"

namespace ondira {
namespace {

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 only continue a character:
// "é" is two bytes and counts once. This equals the terminal's columns as long as each character
// takes one cell, as in the texts measured here.
std::size_t columns(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Seconds are rounded before they are split: 59.6 becomes 60 and reads "1:00", not "0:60". 754 is
// 12 × 60 + 34. Hours appear only from 3600 on. A negative or infinite duration, the latter made
// here by 1.0 / 0.0, has no clock time and gives dashes.
TEST(CliProgress, DurationsReadAsClockTimes) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00"},       {4.4, "0:04"},       {59.6, "1:00"}, {754, "12:34"},
        {3600, "1:00:00"}, {86399, "23:59:59"}, {-1, "--:--"},  {1.0 / 0.0, "--:--"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}

TEST(CliProgress, LineShowsFileCountBytesSpeedAndTimeLeft) {
    ProgressView v{"photos/a.jpg", 2, 10, 12'500'000, 40'000'000, 5.5};
    // The time left is the bytes still to come over the speed: 40.0 - 12.5 = 27.5 Mo at 5.5 Mo/s
    // is 5 seconds. The width 0 means that nothing is shortened.
    EXPECT_EQ(format_progress_line(v, 0), "photos/a.jpg  2/10  12.5 Mo / 40.0 Mo  5.5 Mo/s  reste 0:05");
    // Before the first measure the speed and the time left are unknown.
    v.speed = 0;
    EXPECT_EQ(format_progress_line(v, 0), "photos/a.jpg  2/10  12.5 Mo / 40.0 Mo  -- Mo/s  reste --:--");
    // Bytes done beyond the total (a resumed file's rounding) never show more than all.
    v.done = 50'000'000;
    // done is now 50 million against a total of 40 million, and the line shows the total on both
    // sides. v is changed step by step through this test, so the speed is still 0 here.
    EXPECT_NE(format_progress_line(v, 0).find("40.0 Mo / 40.0 Mo"), std::string::npos);
    // While no byte moves, the line names what happens instead of figures.
    v.phase = hashing_text(44.6);
    // A phase text replaces the bytes, the speed and the time left, but the name and the 2/10
    // stay. 44.6 is rounded to 45.
    EXPECT_EQ(format_progress_line(v, 0), "photos/a.jpg  2/10  Calcul de l'empreinte… 45 %");
    v.phase = waiting_text("Bureau");
    EXPECT_EQ(format_progress_line(v, 0), "photos/a.jpg  2/10  En attente de l'accord de Bureau…");
}

TEST(CliProgress, TheEndLineGivesTheDurationAndTheAverageSpeed) {
    // The average is 5.9 Mo over 4 seconds, 1.475, shown as 1.5.
    EXPECT_EQ(format_duration_and_speed(5'900'000, std::chrono::milliseconds(4000)), "en 0:04, 1.5 Mo/s");
    // An empty file sent in no time must not divide zero by zero: the speed reads 0.0.
    EXPECT_EQ(format_duration_and_speed(0, std::chrono::milliseconds(0)), "en 0:00, 0.0 Mo/s");
}

TEST(CliProgress, NarrowTerminalsShortenTheNameFromItsStart) {
    ProgressView v{"dossier/très/long/chemin/vers/le/fichier-é.bin", 1, 1, 0, 1000, 1};
    const std::string full = format_progress_line(v, 0);
    // From a width that may hold the full line down to 10, too narrow for even the file's own
    // name. The limit must hold for each of them, since a line that wraps could not be redrawn in
    // place.
    for (std::size_t width : {200u, 60u, 45u, 30u, 10u}) {
        const std::string line = format_progress_line(v, width);
        EXPECT_LE(columns(line), width) << width << ": " << line;
        // When the full line fits, it must come back untouched, with no needless ellipsis.
        if (columns(full) <= width) {
            EXPECT_EQ(line, full);
        }
    }
    const std::string at60 = format_progress_line(v, 60);
    // rfind with position 0 can only match at the very start, so this reads as "starts with". The
    // cut falls on the folders in front, and the file's own name, the part that tells files apart,
    // is whole.
    EXPECT_EQ(at60.rfind("…", 0), 0u) << at60;
    EXPECT_NE(at60.find("fichier-é.bin  1/1"), std::string::npos) << at60;
    EXPECT_EQ(format_finished_line("envoyé", "a/b.txt", 12000), "envoyé : a/b.txt (12 Ko)");
    // Plain lines never carry the terminal's redraw.
    EXPECT_EQ(format_finished_line("envoyé", "x", 1).find('\r'), std::string::npos);
}

// Makes a device with the fields these tests read. ping keeps its default, which the table shows
// as "< 1 ms" for a device that is online.
DeviceInfo device(std::string id, std::string name, std::string ip, bool online = true) {
    DeviceInfo d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.ip = std::move(ip);
    d.online = online;
    d.os = "Linux";
    return d;
}

// An id or an address picks one device, a name picks all that bear it, whatever the case of the
// letters. The last entry has the id "Salon", which is also the name of id-3: the query gives that
// entry alone, though id-3 is online too.
TEST(CliDevices, ToNamesAnIdAnAddressOrEveryDeviceOfAName) {
    const std::vector<DeviceInfo> devices = {
        device("id-1", "Bureau", "10.0.0.2"),   device("id-2", "bureau", "10.0.0.3"),
        device("id-3", "Salon", "10.0.0.4"),    device("id-4", "Salon", "10.0.0.5", false),
        device("Salon", "Cuisine", "10.0.0.6"),
    };
    // Gives the ids in the order of the matches, so the comparisons below also fix that order.
    auto ids = [&](std::string_view query) {
        std::vector<std::string> out;
        for (const DeviceInfo& d : devices_named(devices, query)) out.push_back(d.id);
        return out;
    };
    EXPECT_EQ(ids("id-3"), std::vector<std::string>{"id-3"});
    EXPECT_EQ(ids("10.0.0.3"), std::vector<std::string>{"id-2"});
    EXPECT_EQ(ids("BUREAU"), (std::vector<std::string>{"id-1", "id-2"}));
    // An offline device is not a target.
    EXPECT_EQ(ids("10.0.0.5"), std::vector<std::string>{});
    // An id equal to another device's name wins over the name.
    EXPECT_EQ(ids("Salon"), std::vector<std::string>{"Salon"});
    EXPECT_EQ(ids("Garage"), std::vector<std::string>{});
}

TEST(CliDevices, Ipv4TextIsFourDecimalBytes) {
    // Leading zeros are accepted, up to three digits in a part: "001" passes, while "1234" below
    // does not.
    for (const char* yes : {"10.0.0.2", "0.0.0.0", "255.255.255.255", "192.168.001.010"})
        EXPECT_TRUE(is_ipv4_text(yes)) << yes;
    // Near misses a lenient number reader would let through: a sign, a trailing space, an empty
    // part, a fifth number, and 256, one above what a byte holds.
    for (const char* no : {"", "10.0.0", "10.0.0.2.3", "10.0.0.256", "10..0.2", "10.0.0.2.", "a.b.c.d", "+1.2.3.4",
                           "1.2.3.4 ", "1234.1.1.1", "Bureau"})
        EXPECT_FALSE(is_ipv4_text(no)) << no;
}

TEST(CliDevices, TableAlignsColumnsWhateverTheNames) {
    DeviceInfo a = device("id-1", "Élodie", "10.0.0.2");
    a.ping = 3;
    const std::string table =
        device_table({a, device("id-2", "PC-de-Jean", "10.0.0.13", false), device("id-3", "Nas", "10.0.0.4")});
    // The names' column is as wide as "PC-de-Jean", 10, plus two spaces. "Élodie" is 7 bytes but 6
    // characters and gets 6 spaces: padding counted in bytes would shift its row by one. An
    // offline device has no round trip to show, hence the dash.
    EXPECT_EQ(table,
              "NOM         ADRESSE    SYSTÈME  EN LIGNE  ALLER-RETOUR\n"
              "Élodie      10.0.0.2   Linux    oui       3 ms\n"
              "PC-de-Jean  10.0.0.13  Linux    non       —\n"
              "Nas         10.0.0.4   Linux    oui       < 1 ms\n");
}

// Names and systems are what devices announce: an escape sequence in one
// (a clipboard write, a screen clear) must reach the terminal as marks.
TEST(CliDevices, TableShowsAnnouncedTextsCleaned) {
    // The literal is split before "Bureau" because a hex escape takes all the hex digits that
    // follow, and "B" is one.
    DeviceInfo hostile = device("id-1",
                                "\x1b]52;c;cm0gLXJmIH4=\x07"
                                "Bureau",
                                "10.0.0.2");
    // Split for the same reason before "0m". The bytes C2 9B are the UTF-8 form of U+009B, a
    // single control character that some terminals read like ESC followed by "[", so looking for
    // ESC alone would miss it.
    hostile.os =
        "Linux\x1b[2J\xC2\x9B"
        "0m";
    const std::string table = device_table({hostile});
    EXPECT_EQ(table.find_first_of("\x1b\x07"), std::string::npos) << table;
    EXPECT_EQ(table.find("\xC2\x9B"), std::string::npos) << table;
    // Cleaning replaces the control characters only; the readable part of the name stays.
    EXPECT_NE(table.find("Bureau"), std::string::npos) << table;
}

TEST(CliQuestion, SaysWhoWhatAndHowMuchAndReadsTheAnswer) {
    AcceptQuestion one;
    one.peer = "10.0.0.2";
    one.name = "a.txt";
    one.size = 12000;
    EXPECT_EQ(question_text(one), "10.0.0.2 souhaite envoyer « a.txt » (12 Ko). Accepter ? [o/N] ");
    AcceptQuestion batch = one;
    batch.count = 3;
    // With count set but no total, the question says that the size was not announced. It does not
    // pass off the 12 Ko of the one named file as the size of the batch.
    EXPECT_EQ(question_text(batch),
              "10.0.0.2 souhaite envoyer 3 fichiers, taille totale non annoncée (dont « a.txt »). Accepter ? [o/N] ");
    batch.total = 5900000;
    EXPECT_EQ(question_text(batch), "10.0.0.2 souhaite envoyer 3 fichiers, 5.9 Mo (dont « a.txt »). Accepter ? [o/N] ");
    // The sender as its key showed it, and the code of a pairing.
    struct Case {
        const char* trust;
        const char* starts;
    };
    for (const Case& c :
         std::vector<Case>{{"trusted", "Appareil de confiance « Bureau » (10.0.0.2) souhaite envoyer « a.txt »"},
                           {"unverified", "10.0.0.2 (non vérifié) souhaite envoyer « a.txt »"},
                           {"warning",
                            "ATTENTION : 10.0.0.2 se présente comme « Bureau », un appareil de confiance, sans le "
                            "prouver. 10.0.0.2 souhaite envoyer « a.txt »"}}) {
        // trusted_name is set in all three cases, but the unverified question must not show it: a
        // name nobody has proved would look like a known device. The warning shows it only to say
        // that it is unproved.
        AcceptQuestion q = one;
        q.trust = c.trust;
        q.trusted_name = "Bureau";
        EXPECT_EQ(question_text(q).rfind(c.starts, 0), 0u) << question_text(q);
    }
    // With the kind "pair", name is the other device and not a file, and the question asks to
    // compare the codes. The code is a string so that the leading zero of "039454" is kept.
    AcceptQuestion pairing;
    pairing.kind = "pair";
    pairing.peer = "10.0.0.2";
    pairing.name = "Bureau";
    pairing.code = "039454";
    EXPECT_EQ(question_text(pairing),
              "Association avec « Bureau » (10.0.0.2) : code 039454. Le même code "
              "s'affiche-t-il sur l'autre écran ? [o/N] ");
    // Blanks and a carriage return around the answer are dropped and case is ignored, but the
    // whole word must match: "ouii" and "o o" are not a yes, and neither is an empty line, as the
    // capital N announces.
    for (const char* yes : {"o", "O", "oui", " Oui \r", "y", "YES"}) EXPECT_TRUE(is_yes(yes)) << yes;
    for (const char* no : {"", "n", "non", "no", "ouii", "o o", "1"}) EXPECT_FALSE(is_yes(no)) << no;
}

TEST(CliQuestion, OffersPairingAsAThirdAnswerOnlyWhereItCanWork) {
    AcceptQuestion q;
    q.peer = "10.0.0.2";
    q.name = "a.txt";
    q.size = 12000;
    q.trust = "unverified";
    // The device id is what brings the offer into the text: the questions in the test above have
    // none and do not mention "a".
    q.pair_device_id = "id-b";
    EXPECT_EQ(question_text(q),
              "10.0.0.2 (non vérifié) souhaite envoyer « a.txt » (12 Ko). (a : accepter et "
              "associer cet appareil) Accepter ? [o/N] ");
    struct Case {
        const char* typed;
        bool offered;
        QuestionAnswer expected;
    };
    const std::vector<Case> cases = {
        {"o", true, QuestionAnswer::Accepted},
        {"a", true, QuestionAnswer::AcceptedAndPair},
        {" Associer\r", true, QuestionAnswer::AcceptedAndPair},
        {"", true, QuestionAnswer::Refused},
        {"n", true, QuestionAnswer::Refused},
        {"a", false, QuestionAnswer::Refused},  // not offered: not a yes either
        {"oui", false, QuestionAnswer::Accepted},
    };
    // offered has to be what the question showed. The same "a" accepts and pairs after an offer
    // but refuses without one, while "oui" accepts in both and never pairs by itself.
    for (const Case& c : cases) EXPECT_EQ(parse_answer(c.typed, c.offered), c.expected) << c.typed << " " << c.offered;
}

TEST(CliHelp, EveryCommandAndOptionIsDocumentedInHelpAndManualPage) {
    const std::string overview = help_text(std::nullopt);
    const std::string man = man_page();
    const std::vector<std::pair<CliCommand, std::vector<std::string>>> options = {
        {CliCommand::Send, {"--to", "--wait"}},   {CliCommand::Receive, {"--dir", "--yes", "--once"}},
        {CliCommand::List, {"--json", "--wait"}}, {CliCommand::Pair, {"--wait"}},
        {CliCommand::Trusted, {"--json"}},
    };
    for (const auto& [command, names] : options) {
        const std::string page = help_text(command);
        EXPECT_NE(overview.find(std::string(command_name(command))), std::string::npos);
        EXPECT_NE(page.find("Usage : ondira " + std::string(command_name(command))), std::string::npos);
        for (const std::string& name : names) {
            // The two spaces in front look for the option as an indented entry of the page, not a
            // mention inside a sentence.
            EXPECT_NE(page.find("  " + name), std::string::npos) << name;
            std::string in_roff;
            // The manual page is roff, where a literal minus is written "\-": "--to" has to be
            // searched for as "\-\-to".
            for (char c : name) in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(man.find(in_roff), std::string::npos) << name;
        }
        for (const char* status : {"  0 ", "  2 ", "  3 ", "  4 "}) EXPECT_NE(page.find(status), std::string::npos);
    }
    // Help lines fit an 80-column terminal.
    std::istringstream lines(overview + help_text(CliCommand::Send) + help_text(CliCommand::Receive) +
                             help_text(CliCommand::Pair) + help_text(CliCommand::Trusted));
    // Measured in characters, since accented letters would make a line of 80 columns longer than
    // 80 bytes.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(columns(line), 80u) << line;
}

// Windows has no window yet: its help says so where Linux's says it opens.
TEST(CliHelp, SaysWhetherThisSystemHasTheWindow) {
    const std::string overview = help_text(std::nullopt);
#ifdef _WIN32
    EXPECT_NE(overview.find("La fenêtre d'Ondira n'existe pas encore sous Windows"), std::string::npos);
    EXPECT_EQ(overview.find("Ondira ouvre sa fenêtre"), std::string::npos);
    EXPECT_EQ(overview.find("SIGTERM"), std::string::npos);
#else
    EXPECT_NE(overview.find("Sans commande, Ondira ouvre sa fenêtre"), std::string::npos);
    EXPECT_EQ(overview.find("Windows"), std::string::npos);
#endif
}

// The installed page is the generated one: after a change of the texts the
// test says where the new page was written, to be copied over. The page is
// Linux's (Windows has no manual pages, and its texts say so about the
// window).
#ifndef _WIN32
TEST(CliHelp, InstalledManualPageIsTheGeneratedOne) {
    // ONDIRA_SOURCE_DIR comes from the build, so the test finds the page in the source tree
    // whatever directory it runs from.
    const std::string path = std::string(ONDIRA_SOURCE_DIR) + "/docs/ondira.1";
    std::ifstream in(path, std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    // A page that cannot be opened leaves kept empty, so a missing file is reported like an
    // outdated one. Both files are handled in binary to compare and write them byte for byte.
    if (kept.str() != man_page()) {
        const std::string fresh = ::testing::TempDir() + "ondira.1";
        // The stream is a temporary, closed at the end of this statement, so the new page is
        // complete on disk before the failure names it. It goes to the temporary directory: the
        // test never changes the source tree by itself.
        std::ofstream(fresh, std::ios::binary) << man_page();
        ADD_FAILURE() << path << " differs from the texts; the generated page is in " << fresh;
    }
}
#endif

}  // namespace
}  // namespace ondira
