#include "transfer/write_back.h"

#include <fcntl.h>

namespace ondira {

void WriteBack::wrote(std::uint64_t bytes) {
    written_ += bytes;
    if (written_ - started_ < WINDOW) return;
    // Failures are left to the final fsync, which reports them: this is only
    // a head start.
    ::sync_file_range(fd_, static_cast<off64_t>(started_), static_cast<off64_t>(written_ - started_),
                      SYNC_FILE_RANGE_WRITE);
    if (started_ > previous_) {
        ::sync_file_range(fd_, static_cast<off64_t>(previous_), static_cast<off64_t>(started_ - previous_),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    previous_ = started_;
    started_ = written_;
}

}  // namespace ondira
