// What one "Accepter" covers, on a clock the test turns by hand.
#include <gtest/gtest.h>

#include "transfer/receive/acceptance_budget.h"

namespace ondira {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds a header in session "S" whose digest follows from the name's length: "a" gives 64 times
// 'b', "bb" 64 times 'c', "photo.jpg" (9 characters, 9 % 6 = 3) 64 times 'd'. The same name thus
// repeats the same digest, as a retry would. Two names whose lengths are equal modulo 6 would
// share a digest, so new cases should pick lengths that differ.
TransferHeader file(const std::string& name, std::uint64_t size, std::uint64_t count,
                    std::optional<std::uint64_t> total = std::nullopt) {
    TransferHeader h;
    h.name = name;
    h.size = size;
    h.sha256 = std::string(64, name.empty() ? '0' : 'a' + static_cast<char>(name.size() % 6));
    h.session = "S";
    h.count = count;
    h.total = total;
    return h;
}

TEST(AcceptanceBudget, LaterFilesAreCoveredOnlyWithinWhatTheQuestionAnnounced) {
    struct Step {
        TransferHeader header;
        std::chrono::seconds after;  // since the previous step
        Coverage expected;
    };
    struct Case {
        const char* what;
        TransferHeader asked;  // the file whose question was accepted
        std::vector<Step> then;
    };
    // The accepted file uses up part of the budget itself. In the case with too many bytes, 100 +
    // 150 leaves 50 of the 300, so 51 is one too many although a third file was announced. Without
    // a total, two files of 100 are allowed: 101 is turned down, and that attempt uses up nothing,
    // since 100 still passes afterwards. The pause limit is reached at exactly ten minutes and
    // counts from the last new file: a retry at minute 9 does not move it, so a new file one
    // minute later has to ask.
    const Case cases[] = {
        {"one file announced: a second file asks",
         file("photo.jpg", 12000, 1),
         {{file("second.jpg", 10, 1), 1s, Coverage::Unknown}}},
        {"a retry of the accepted file is covered",
         file("photo.jpg", 12000, 1),
         {{file("photo.jpg", 12000, 1), 1s, Coverage::Accepted},
          {file("photo.jpg", 12000, 1), 1s, Coverage::Accepted}}},
        {"three files in the total",
         file("a", 100, 3, 300),
         {{file("bb", 100, 3, 300), 1s, Coverage::Accepted},
          {file("ccc", 100, 3, 300), 1s, Coverage::Accepted},
          {file("dddd", 1, 3, 300), 1s, Coverage::Unknown}}},
        {"more bytes than the total",
         file("a", 100, 3, 300),
         {{file("bb", 150, 3, 300), 1s, Coverage::Accepted}, {file("ccc", 51, 3, 300), 1s, Coverage::Unknown}}},
        {"a later header cannot raise the total",
         file("a", 100, 3, 300),
         {{file("bb", 10000, 3, 1000000), 1s, Coverage::Unknown}}},
        {"no total: this file's size for each file",
         file("a", 100, 2),
         {{file("bb", 101, 2), 1s, Coverage::Unknown}, {file("bb", 100, 2), 1s, Coverage::Accepted}}},
        {"lapses after ten minutes without a new file",
         file("a", 100, 5, 500),
         {{file("bb", 100, 5, 500), 9min, Coverage::Accepted},
          {file("ccc", 100, 5, 500), 10min, Coverage::Unknown},
          {file("dddd", 100, 5, 500), 1s, Coverage::Unknown}}},
        {"retries do not keep it alive",
         file("a", 100, 5, 500),
         {{file("a", 100, 5, 500), 9min, Coverage::Accepted}, {file("bb", 100, 5, 500), 1min, Coverage::Unknown}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AcceptDecisions decisions;
        const std::string key = decision_key("10.0.0.2", "S");
        Clock::time_point now{};
        // Looking up a file before any answer gives Unknown and grants nothing; only the call
        // below opens the budget, with the figures of the header that was asked about.
        EXPECT_EQ(cover_file(decisions, key, c.asked, now), Coverage::Unknown);
        remember_acceptance(decisions, "10.0.0.2", key, c.asked, now);
        int step = 0;
        for (const Step& s : c.then) {
            // Waits add up from step to step, so 9min followed by 1min puts the second step ten
            // minutes after the acceptance.
            now += s.after;
            EXPECT_EQ(cover_file(decisions, key, s.header, now), s.expected) << "step " << step++;
        }
    }
}

// A retry of a file that failed part-way is free; once the file arrived
// whole, the same file again is a new file of the batch.
TEST(AcceptanceBudget, ACopyOfACompletedFileCountsAsANewFile) {
    struct Case {
        const char* what;
        TransferHeader asked;
        std::vector<Coverage> resends;  // the same file again, each after it completed
    };
    // With one file announced, the original fills the budget and each copy must ask. With three
    // files and 300 bytes, the original takes 100, two copies bring it to 200 and 300, and the
    // third copy exceeds both limits.
    const Case cases[] = {
        {"one file announced", file("photo.jpg", 12000, 1), {Coverage::Unknown, Coverage::Unknown}},
        {"room for two more", file("a", 100, 3, 300), {Coverage::Accepted, Coverage::Accepted, Coverage::Unknown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AcceptDecisions decisions;
        const std::string key = decision_key("10.0.0.2", "S");
        Clock::time_point now{};
        remember_acceptance(decisions, "10.0.0.2", key, c.asked, now);
        // Failed part-way: retried as often as the sender likes.
        EXPECT_EQ(cover_file(decisions, key, c.asked, now += 1s), Coverage::Accepted);
        EXPECT_EQ(cover_file(decisions, key, c.asked, now += 1s), Coverage::Accepted);
        for (std::size_t i = 0; i < c.resends.size(); ++i) {
            // Completion has to be noted before the lookup: without it the same header would still
            // count as a free retry and be covered without using the budget.
            note_file_completed(decisions, key, c.asked);
            EXPECT_EQ(cover_file(decisions, key, c.asked, now += 1s), c.resends[i]) << "copy " << i + 1;
        }
    }
}

TEST(AcceptanceBudget, ARefusalStaysARefusal) {
    AcceptDecisions decisions;
    const std::string key = decision_key("10.0.0.2", "S");
    remember_decision(decisions, "10.0.0.2", key, false);
    // An hour is well past the ten minutes after which an acceptance lapses, yet the refusal still
    // holds. It is tied to the peer's address as well as the session, so another address using
    // session "S" is simply unknown.
    EXPECT_EQ(cover_file(decisions, key, file("a", 1, 1), Clock::time_point{} + 1h), Coverage::Refused);
    EXPECT_EQ(cover_file(decisions, decision_key("10.0.0.3", "S"), file("a", 1, 1), Clock::time_point{}),
              Coverage::Unknown);
}

}  // namespace
}  // namespace ondira
