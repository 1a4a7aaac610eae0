/*
 * Checks the French question a receiver's user sees before a transfer, from the size text up to
 * the answer. The size text goes into the message for a single file, while a batch shows its file
 * count instead. The last test sends the same wording through ask_accept to a FakeShell, which
 * keeps each question and returns the answer set on it beforehand.
 */
#include <gtest/gtest.h>

#include "engine_support.h"
#include "transfer/accept_prompt.h"

namespace ondira {
namespace {

TEST(FormatSizeShort, DecimalUnitsWithAPoint) {
    struct Case {
        std::uint64_t size;
        const char* text;
    };
    // The unit is chosen from the byte count before rounding, so 999999 stays in Ko and rounds up
    // to "1000 Ko" instead of becoming "1.0 Mo". In the same way 999999999 is 999.999999 Mo and
    // prints as "1000.0 Mo".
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
    EXPECT_EQ(q.message,
              "192.168.1.20 souhaite envoyer :\n\n« film.mkv »  (1.50 Go)\n\nAccepter la réception ?");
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
    // Two is the smallest count that takes the batch wording; the size of 1 passed here does not
    // appear.
    EXPECT_EQ(build_accept_question("p", "x", 1, 2).message,
              "p souhaite envoyer :\n\n2 fichiers (dont « x »)\n\nAccepter la réception ?");
}

TEST(AskAccept, PassesTheQuestionToTheShellAndReturnsItsAnswer) {
    auto shell = std::make_shared<test::FakeShell>();
    AppHandle handle = test::make_handle(shell);
    shell->answer = true;
    EXPECT_TRUE(ask_accept(handle, "1.2.3.4", "a.txt", 2500000, 1));
    // The answer is changed between the two calls, so the second result shows that the earlier yes
    // was not reused.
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
