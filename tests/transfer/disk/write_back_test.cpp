#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/files.h"
#include "transfer/disk/write_back.h"

namespace ondira {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The kernel gives a failed write-back to the first call that asks, so the
// flush before "completed" may never see it: finish() has to.
TEST(WriteBack, AnErrorMetOnTheWayIsGivenByFinishEvenAfterLaterCallsSucceed) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Fd read_end{ends[0]}, write_end{ends[1]};
    WriteBack write_back(write_end.fd, 0);  // a pipe has no pages to write back
    write_back.wrote(WriteBack::WINDOW);
    write_back.wrote(WriteBack::FLUSH_EVERY);
    Status finished = write_back.finish();
    ASSERT_FALSE(finished);
    EXPECT_FALSE(finished.error().empty());
}

// Bytes counted well past several flushes, from a resumed offset, on a real
// file: the helper starts, and finish() stops it and reports success; a
// reception abandoned half-way joins it in the destructor.
TEST(WriteBack, FinishesCleanlyOnAFileAndAnAbandonedOneStopsItsHelper) {
    testing::TempDir dir;
    Fd file{::open((dir.path() / "partial").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    ASSERT_GE(file.fd, 0);
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{3} * WriteBack::WINDOW + 17}) {
        WriteBack write_back(file.fd, offset);
        for (int i = 0; i < 40; ++i) write_back.wrote(WriteBack::FLUSH_EVERY / 8 + 4096);
        EXPECT_TRUE(write_back.finish());
        write_back.wrote(WriteBack::FLUSH_EVERY);  // after finish: nothing starts again
    }
    {
        WriteBack abandoned(file.fd, 0);
        abandoned.wrote(WriteBack::FLUSH_EVERY);
        abandoned.wrote(WriteBack::FLUSH_EVERY);
    }
}

}  // namespace
}  // namespace ondira
