/*
 * Sends a buffer piece by piece and gives up once the socket has taken nothing for the stall
 * limit.
 */
#include "transfer/channel/progress_writer.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ondira {

ProgressWriter::ProgressWriter(Socket& socket, std::chrono::milliseconds stall_limit,
                               std::function<Clock::time_point()> now, std::chrono::milliseconds check_every)
    : socket_(socket), stall_limit_(stall_limit), now_(std::move(now)), check_every_(check_every) {}

Status ProgressWriter::write_all(std::span<const std::uint8_t> bytes) {
    Clock::time_point last_progress = now_();
    while (!bytes.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(last_progress + stall_limit_ - now_());
        if (left.count() <= 0) return fail(ErrorCode::timed_out, os_error_text(ETIMEDOUT), ETIMEDOUT);
        // Waits in short steps, so now_ is consulted again even while the socket stays full.
        const std::size_t taken = TRY(socket_.send_ready(bytes.data(), bytes.size(), std::min(left, check_every_)));
        if (taken == 0) continue;
        // Any progress restarts the limit: with 60 s, a byte taken at 59 s moves the end to 119 s.
        last_progress = now_();
        taken_.fetch_add(taken);
        bytes = bytes.subspan(taken);
    }
    return {};
}

}  // namespace ondira
