// Writes to a socket under a deadline for progress: the attempt ends once
// the socket has taken no byte for `stall_limit`, however the writes are
// split. A time-out per write call would start afresh whenever a call got a
// few bytes in before the link died, and a dead link would be noticed only
// after two or three times the limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/result.h"
#include "platform/socket.h"
#include "transfer/channel/secure_channel.h"

namespace ondira {

class ProgressWriter final : public ByteWriter {
public:
    using Clock = std::chrono::steady_clock;
    // `now` is the clock the limit is measured on; the socket is asked
    // again at least every `check_every` while it takes nothing.
    ProgressWriter(Socket& socket, std::chrono::milliseconds stall_limit,
                   std::function<Clock::time_point()> now = Clock::now,
                   std::chrono::milliseconds check_every = std::chrono::seconds(1));
    // Fails with timed_out when no byte was taken for the limit, counted
    // from this call's start or the last byte taken, whichever is later.
    Status write_all(std::span<const std::uint8_t> bytes) override;
    // Bytes the socket has taken so far.
    std::uint64_t bytes_taken() const { return taken_.load(); }

private:
    Socket& socket_;
    std::chrono::milliseconds stall_limit_;
    std::function<Clock::time_point()> now_;
    std::chrono::milliseconds check_every_;
    std::atomic<std::uint64_t> taken_{0};
};

}  // namespace ondira
