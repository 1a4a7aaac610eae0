/*
 * Checks the records and figures reported while files move. Records are compared as whole JSON
 * strings, so key order and number format count as much as the values. Cancellation runs on an
 * AppState and a copy of it, the percent and speed figures on plain numbers, and the two emit
 * calls go through a FakeShell whose recorded events are read back in the order sent.
 */
#include <gtest/gtest.h>

#include "transfer/engine_support.h"
#include "transfer/progress/progress.h"

namespace ondira {
namespace {

TEST(TransferRecords, SerialiseWithTheirKeysInOrder) {
    EXPECT_EQ(to_json(TransferProgress{"t1", 42.5, 1.25, "transferring"}).dump(),
              R"({"id":"t1","progress":42.5,"speed":1.25,"status":"transferring"})");
    // The largest 64-bit size must come out digit for digit: passing through a double would round
    // it to 18446744073709551616. With no session, its key is left out instead of written as null.
    EXPECT_EQ(to_json(IncomingTransfer{"u", "Photos\\a.jpg", 18446744073709551615ull, "10.0.0.9", "/r/Photos/a.jpg",
                                       std::nullopt, 1})
                  .dump(),
              R"({"id":"u","name":"Photos\\a.jpg","size":18446744073709551615,)"
              R"("from":"10.0.0.9","path":"/r/Photos/a.jpg","count":1})");
    EXPECT_EQ(to_json(IncomingTransfer{"v", "b.jpg", 3, "10.0.0.9", "/r/b.jpg", "s-1", 30}).dump(),
              R"({"id":"v","name":"b.jpg","size":3,"from":"10.0.0.9","path":"/r/b.jpg",)"
              R"("session":"s-1","count":30})");
}

TEST(TransferProgressCommand, EveryIdReadsAsJustStarted) {
    TransferProgress p = get_transfer_progress("never-existed");
    EXPECT_EQ(p.id, "never-existed");
    EXPECT_EQ(p.status, "transferring");
    EXPECT_EQ(p.progress, 0.0);
    EXPECT_EQ(p.speed, 0.0);
}

TEST(Cancellation, MarksIdsUntilForgotten) {
    AppState state;
    EXPECT_FALSE(is_cancelled(state, "x"));
    EXPECT_TRUE(cancel_transfer(state, "x").ok());
    // Cancelling an id twice succeeds and still leaves a single mark, so one forget below is
    // enough to clear it.
    EXPECT_TRUE(cancel_transfer(state, "x").ok());
    EXPECT_TRUE(is_cancelled(state, "x"));
    EXPECT_FALSE(is_cancelled(state, "X"));
    AppState copy = state;  // shares the set
    forget_cancellation(copy, "x");
    EXPECT_FALSE(is_cancelled(state, "x"));
}

TEST(ProgressFigures, CountFromTheFileStartAndSpeedOnlyNewBytes) {
    EXPECT_DOUBLE_EQ(progress_percent(1000, 5000), 20.0);
    EXPECT_DOUBLE_EQ(progress_percent(5000, 5000), 100.0);
    // Megabytes are decimal: 4000000 bytes over 2 s is 2.0, where units of 1048576 bytes would
    // give about 1.91.
    EXPECT_DOUBLE_EQ(speed_mb_per_s(4000000, std::chrono::seconds(2)), 2.0);
    // Under a millisecond counts as one.
    EXPECT_DOUBLE_EQ(speed_mb_per_s(1000, std::chrono::microseconds(10)), 1.0);
    // Counting at least one millisecond also keeps this from dividing zero by zero.
    EXPECT_DOUBLE_EQ(speed_mb_per_s(0, std::chrono::seconds(0)), 0.0);
}

TEST(EmitProgress, SendsFinalValuesAsGiven) {
    auto shell = std::make_shared<test::FakeShell>();
    AppHandle handle = test::make_handle(shell);
    emit_progress(handle, "a", STATUS_COMPLETED, 100, 0);
    emit_incoming(handle, IncomingTransfer{"b", "n", 3, "1.1.1.1", "/p", std::nullopt, 1});
    auto events = shell->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "transfer://progress");
    // The 100 and 0 passed as integers become floating-point fields, hence 100.0 and 0.0 in the
    // text.
    EXPECT_EQ(events[0].payload.dump(), R"({"id":"a","progress":100.0,"speed":0.0,"status":"completed"})");
    EXPECT_EQ(events[1].name, "transfer://incoming");
    // Without a shell nothing happens and nothing fails.
    emit_progress(AppHandle{}, "a", STATUS_FAILED, 0, 0);
}

}  // namespace
}  // namespace ondira
