/*
 * Checks how a question about an incoming transfer is worded and asked, with most care for the
 * file name, which the sender controls. A name goes through shown_name, which marks hidden or
 * invalid characters and bounds the length, and the result is used in the question's fields and
 * message. Sizes are formatted apart from that, and ask_accept hands the finished question to the
 * shell and returns its answer.
 */
#include <gtest/gtest.h>

#include "transfer/channel/header_limits.h"
#include "transfer/engine_support.h"
#include "transfer/questions/prompt.h"

namespace ondira {
namespace {

TEST(FormatSizeShort, DecimalUnitsWithAPoint) {
    struct Case {
        std::uint64_t size;
        const char* text;
    };
    // Ko has no decimals, Mo one and Go two. The larger units start exactly at 1000000 and
    // 1000000000 bytes, and Go is the last one, so even the largest 64-bit value is written in it.
    const Case cases[] = {
        {0, "0 Ko"},
        {999, "1 Ko"},
        {12345, "12 Ko"},
        {999999, "1000 Ko"},
        {1000000, "1.0 Mo"},
        {2500000, "2.5 Mo"},
        {999999999, "1000.0 Mo"},
        {1000000000, "1.00 Go"},
        {1500000000, "1.50 Go"},
        {18446744073709551615ull, "18446744073.71 Go"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size_short(c.size), c.text) << c.size;
}

TEST(AcceptQuestion, SingleFileNamesItsSize) {
    AcceptQuestion q = build_accept_question("192.168.1.20", "film.mkv", 1500000000, 1);
    EXPECT_EQ(q.title, "Ondira — Réception");
    EXPECT_EQ(q.message, "192.168.1.20 souhaite envoyer :\n\n« film.mkv »  (1.50 Go)\n\nAccepter la réception ?");
    EXPECT_EQ(q.peer, "192.168.1.20");
    EXPECT_EQ(q.name, "film.mkv");
    EXPECT_EQ(q.size, 1500000000u);
    EXPECT_EQ(q.count, 1u);
    // count 0 (a header that said so) reads as one file
    EXPECT_EQ(build_accept_question("p", "a", 0, 0).message,
              "p souhaite envoyer :\n\n« a »  (0 Ko)\n\nAccepter la réception ?");
}

TEST(AcceptQuestion, BatchNamesItsCountWithoutSize) {
    AcceptQuestion q = build_accept_question("10.0.0.2", "Photos/IMG_001.jpg", 123456789, 12);
    EXPECT_EQ(q.message,
              "10.0.0.2 souhaite envoyer :\n\n12 fichiers (dont « Photos/IMG_001.jpg »)\n\n"
              "Accepter la réception ?");
    EXPECT_EQ(build_accept_question("p", "x", 1, 2).message,
              "p souhaite envoyer :\n\n2 fichiers (dont « x »)\n\nAccepter la réception ?");
}

// The total is the optional last argument, 35200000 bytes shown as 35.2 Mo. The size of 1 belongs
// to the named file alone and stays out of the text.
TEST(AcceptQuestion, ABatchWithAnnouncedTotalShowsIt) {
    EXPECT_EQ(build_accept_question("p", "x", 1, 12, 35200000).message,
              "p souhaite envoyer :\n\n12 fichiers (dont « x »)  (35.2 Mo au total)\n\nAccepter la réception ?");
}

// A peer writes the name: it must not fake lines of the question, reverse
// the text around it, or make the question (and the headless prompt line)
// as long as it likes.
TEST(AcceptQuestion, ShowsTheNameWithHiddenCharactersMarkedAndBounded) {
    // The UTF-8 bytes of U+FFFD, the replacement character.
    const std::string mark = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    };
    // A valid but hidden character gives one mark however many bytes it has, while invalid UTF-8
    // gives one mark per byte: the override E2 80 AE becomes one mark, the encoded surrogate ED A0
    // 80 three. Some literals are split because a hex escape takes in all hex digits that follow,
    // so a "b" or "c" right after it would join the escape. The last name needs an explicit length
    // of 4, or it would end at its NUL.
    const Case cases[] = {
        {"plain", "photo été.jpg", "photo été.jpg"},
        {"line break", "a.jpg\n\nAccepter la réception ?", "a.jpg" + mark + mark + "Accepter la réception ?"},
        {"right-to-left override", "photo\xE2\x80\xAEgpj.exe", "photo" + mark + "gpj.exe"},
        {"isolates and zero width",
         "a\xE2\x81\xA6"
         "b\xE2\x80\x8B"
         "c",
         "a" + mark + "b" + mark + "c"},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         "a" + mark + "b"},
        {"C1 control and DEL",
         "a\xC2\x85"
         "b\x7F",
         "a" + mark + "b" + mark},
        {"invalid UTF-8",
         "a\xFF\xC0\xAF"
         "b",
         "a" + mark + mark + mark + "b"},
        {"surrogate", "a\xED\xA0\x80", "a" + mark + mark + mark},
        {"tab and NUL", std::string("a\t\0b", 4), "a" + mark + mark + "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_name(c.name), c.shown) << c.what;
        AcceptQuestion q = build_accept_question("10.0.0.9", c.name, 1, 1);
        EXPECT_EQ(q.name, c.shown) << c.what;
        // The wording itself has two blank-line breaks, which make four newlines. A fifth would
        // mean that the name added a line of its own.
        EXPECT_EQ(std::count(q.message.begin(), q.message.end(), '\n'), 4) << c.what;
    }

    // Long names keep their head and their extension.
    const std::string long_name = std::string(300, 'a') + std::string(300, 'b') + ".exe";
    const std::string shown = shown_name(long_name);
    EXPECT_LE(shown.size(), MAX_SHOWN_NAME);
    EXPECT_EQ(shown.substr(0, 10), "aaaaaaaaaa");
    // The tail matters because it holds the real extension: a cut at the end would hide that this
    // is an .exe.
    EXPECT_EQ(shown.substr(shown.size() - 8), "bbbb.exe");
    // Cut between characters, never inside one.
    std::string accents;
    // Each é takes two bytes, so this name is 2600 bytes long and a cut at an arbitrary byte could
    // split one.
    for (int i = 0; i < 1300; ++i) accents += "\xC3\xA9";
    const std::string wide = shown_name(accents);
    EXPECT_LE(wide.size(), MAX_SHOWN_NAME);
    // Half a character would be invalid UTF-8 and turn into a mark on the second pass. An equal
    // result also shows that a name already within the limit is not cut again.
    EXPECT_EQ(shown_name(wide), wide) << "the cut left a broken character";
    // Each newline grows from one byte to a three-byte mark, so the limit has to hold after
    // replacement. Cutting to MAX_SHOWN_NAME bytes first and marking afterwards would already give
    // three times the limit, before the rest of the message is added.
    EXPECT_LT(build_accept_question("255.255.255.255", std::string(4096, '\n'), 1, 1).message.size(),
              3 * MAX_SHOWN_NAME);
}

TEST(AskAccept, PassesTheQuestionToTheShellAndReturnsItsAnswer) {
    auto shell = std::make_shared<test::FakeShell>();
    AppHandle handle = test::make_handle(shell);
    shell->answer = true;
    EXPECT_TRUE(ask_accept(handle, "1.2.3.4", "a.txt", 2500000, 1));
    shell->answer = false;
    EXPECT_FALSE(ask_accept(handle, "1.2.3.4", "b.txt", 0, 3));
    auto qs = shell->questions();
    ASSERT_EQ(qs.size(), 2u);
    EXPECT_EQ(qs[0].message, "1.2.3.4 souhaite envoyer :\n\n« a.txt »  (2.5 Mo)\n\nAccepter la réception ?");
    EXPECT_EQ(qs[1].count, 3u);
    // Without a shell nobody can say yes.
    EXPECT_FALSE(ask_accept(AppHandle{}, "1.2.3.4", "c.txt", 1, 1));
}

}  // namespace
}  // namespace ondira
