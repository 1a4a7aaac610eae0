/*
 * Reads a socket under one overall deadline by giving each receive the shorter of the time left
 * and per_read_, until lift() removes the deadline.
 */
#include "transfer/deadline_reader.h"

#include <algorithm>
#include <cerrno>

namespace ondira {

DeadlineReader::DeadlineReader(Socket& socket, std::chrono::steady_clock::time_point deadline,
                               std::chrono::milliseconds per_read)
    : socket_(socket), deadline_(deadline), per_read_(per_read) {}

Result<std::size_t> DeadlineReader::read_some(void* buf, std::size_t len) {
    if (deadline_) {
        // Rounding up turns 0.4 ms left into 1 ms, not into an expiry.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ -
                                                                 std::chrono::steady_clock::now());
        // A zero time-out would mean "wait for ever" to the socket.
        if (left.count() <= 0) return fail(os_error_text(ETIMEDOUT));
        if (Status s = socket_.set_read_timeout(std::min(left, per_read_)); !s) return fail(s.error());
    }
    return socket_.recv_some(buf, len);
}

void DeadlineReader::lift() {
    // read_some no longer sets time-outs after this, so the shortened one is replaced below.
    deadline_.reset();
    (void)socket_.set_read_timeout(per_read_);
}

}  // namespace ondira
