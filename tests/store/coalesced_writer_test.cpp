/*
 * Drives CoalescedWriter, and a CachedStore built on it, mostly with a clock that moves only when
 * the test says so, so a gap of one second costs no real waiting. Recorder stands for the owner of
 * the data: it changes a value, reports the change to the writer, and notes what value each write
 * saw. With the fake clock the order in a paced step is advance, wake, make changes, settle, and
 * then count the writes. Clock and recorder are declared before the writer, which keeps references
 * to both and so must be destroyed first.
 */
#include "store/coalesced_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "store/cached_store.h"
#include "store/stats.h"
#include "temp_home.h"

namespace ondira {
namespace {

using namespace std::chrono_literals;
using Clock = CoalescedWriter::Clock;

// Time stands still until the test moves it.
class FakeClock {
public:
    Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks_.load())); }
    void advance(Clock::duration d) { ticks_ += d.count(); }
    // The returned function holds a pointer to this clock, so the clock must outlive the writer it
    // is given to.
    CoalescedWriter::Now function() {
        return [this] { return now(); };
    }

private:
    // Starts an hour past the clock's zero. Atomic so that a writer may read it on another thread
    // while the test moves it.
    std::atomic<Clock::rep> ticks_{Clock::duration(1h).count()};
};

// A value that changes in memory and the values the writer stored.
struct Recorder {
    std::mutex mutex;
    int value = 0;
    std::vector<int> written;

    void write() {
        std::lock_guard<std::mutex> lock(mutex);
        written.push_back(value);
    }
    // The lock is released before changed() is called. write() takes the same non-recursive mutex,
    // so holding it here could deadlock if the writer ran or waited for a write inside the call.
    void change(CoalescedWriter& writer) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++value;
        }
        writer.changed();
    }
    std::vector<int> stored() {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }
};

TEST(CoalescedWriter, PacesWritesToAboutOnePerGapAndCatchesUpWhenChangesStop) {
    // Each step: move the clock, then make that many changes; then the
    // number of writes made so far once the writer has settled.
    struct Step {
        Clock::duration advance;
        int changes;
        std::uint64_t writes;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the burst, 1000 changes give one write at 0 ms. At 999 ms the gap is still open, the next
    // 1 ms completes it and the owed write makes two, and 5 s later nothing is owed. In the steady
    // stream, four steps of 250 ms make one gap, so the count rises at steps 5 and 9, and the last
    // quiet step brings the fourth write.
    const std::vector<Case> cases = {
        {"a lone change is written at once", {{0s, 1, 1}}},
        {"a burst is one write, and one more when the gap has passed",
         {{0s, 1000, 1}, {999ms, 0, 1}, {1ms, 0, 2}, {5s, 0, 2}}},
        {"a change after a quiet spell is written at once", {{0s, 1, 1}, {3s, 1, 2}, {3s, 1, 3}}},
        {"a steady stream: one write per gap",
         {{0s, 10, 1},
          {250ms, 10, 1},
          {250ms, 10, 1},
          {250ms, 10, 1},
          {250ms, 10, 2},
          {250ms, 10, 2},
          {250ms, 10, 2},
          {250ms, 10, 2},
          {250ms, 10, 3},
          {2s, 0, 4}}},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        Recorder recorder;
        CoalescedWriter writer([&] { recorder.write(); }, 1s, clock.function());
        int step_number = 0;
        for (const Step& step : c.steps) {
            ++step_number;
            clock.advance(step.advance);
            // Moving the fake clock notifies nobody, so the writer has to be told to look at the
            // time again.
            writer.wake();
            for (int i = 0; i < step.changes; ++i) recorder.change(writer);
            // Without settling, the count could be read before a due write has been made.
            writer.settle();
            EXPECT_EQ(writer.writes(), step.writes) << c.what << ", step " << step_number;
        }
        // Once settled past the gap, the last write holds the newest value.
        clock.advance(1s);
        writer.wake();
        writer.settle();
        ASSERT_FALSE(recorder.stored().empty()) << c.what;
        EXPECT_EQ(recorder.stored().back(), recorder.value) << c.what;
    }
}

// The clock never moves here, so the flush has to write without waiting for the gap. How many
// writes precede it is left open; only the last value, and that a second flush adds none, are
// checked.
TEST(CoalescedWriter, FlushWritesWhatIsOwedAtOnceAndNothingWhenNothingIs) {
    FakeClock clock;
    Recorder recorder;
    CoalescedWriter writer([&] { recorder.write(); }, 1s, clock.function());
    writer.flush();
    EXPECT_EQ(writer.writes(), 0u);
    for (int i = 0; i < 50; ++i) recorder.change(writer);
    writer.flush();
    EXPECT_EQ(recorder.stored().back(), 50);
    const auto writes = writer.writes();
    writer.flush();
    EXPECT_EQ(writer.writes(), writes);
}

TEST(CoalescedWriter, DestroyingWritesWhatIsOwed) {
    FakeClock clock;
    Recorder recorder;
    {
        // The inner scope destroys the writer while the recorder is still alive to be read. As the
        // gap never passes, any change made after the first write can be stored only by the
        // destructor.
        CoalescedWriter writer([&] { recorder.write(); }, 1s, clock.function());
        for (int i = 0; i < 20; ++i) recorder.change(writer);
    }
    EXPECT_EQ(recorder.stored().back(), 20);
}

// Runs on the writer's default clock with a short gap. All threads are joined before the flush, so
// the last write must hold 8 x 500 = 4000.
TEST(CoalescedWriter, ChangesFromManyThreadsAllReachTheLastWrite) {
    Recorder recorder;
    CoalescedWriter writer([&] { recorder.write(); }, 20ms);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) recorder.change(writer);
        });
    for (auto& t : threads) t.join();
    writer.flush();
    EXPECT_EQ(recorder.stored().back(), 4000);
}

// The counters' store as the engine uses it, on a clock the test moves.
using CountersStore = testing::TempHome;

// Absent text gives fresh counters, so the store starts from zero when there is no file.
Counters counters_of(const std::optional<std::string>& text) { return text ? parse_stats_text(*text) : Counters{}; }

TEST_F(CountersStore, ABurstIsFewWritesMemoryIsNeverBehindAndTheFileCatchesUp) {
    FakeClock clock;
    const auto path = app_data() / "stats.json";
    CachedStore<Counters> paced("stats.json", counters_of, serialize_stats, clock.function());
    for (std::uint64_t i = 1; i <= 1000; ++i) {
        paced.change([](Counters& c) { c.received += 100000; });
        // Checked after each change and before any settling, so memory must be right whether or
        // not a write has happened.
        ASSERT_EQ(paced.value().received, i * 100000) << "memory behind after " << i;
    }
    paced.writer().settle();
    EXPECT_EQ(paced.writer().writes(), 1u);  // the first, written at once

    clock.advance(1s);
    paced.writer().wake();
    paced.writer().settle();
    EXPECT_EQ(paced.writer().writes(), 2u);
    // 1000 changes of 100000 each add up to 100000000, all of them covered by two writes.
    EXPECT_EQ(file_bytes(path), serialize_stats({100000000, 0}));
    EXPECT_EQ(folder_names(app_data()), std::vector<std::string>{"stats.json"});
}

}  // namespace
}  // namespace ondira
