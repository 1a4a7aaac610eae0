// Reads from a socket under one deadline for a whole stretch of the protocol
// (the handshake and the header together), so a peer that trickles a byte
// just before each read time-out cannot hold a connection slot for long.
// Once the data flows, a sliding window asks for a minimum throughput
// instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "core/result.h"
#include "platform/socket.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/channel/throughput_guard.h"

namespace ondira {

class DeadlineReader final : public ByteReader {
public:
    // Every read waits at most `per_read`, and none starts or outlasts
    // `deadline` until lift() is called.
    DeadlineReader(Socket& socket, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds per_read);
    Result<std::size_t> read_some(void* buf, std::size_t len) override;
    // From here on only the per-read time-out applies.
    void lift();
    // A new stretch under a deadline of its own: every read waits at most
    // `per_read`, and none starts or outlasts `deadline`.
    void restart(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds per_read);
    // From here on reads also end the connection, with THROUGHPUT_ERROR, as
    // soon as `window` finds too few bytes.
    void require_throughput(ThroughputWindow window);
    bool requires_throughput() const { return throughput_.has_value(); }
    // Nothing is owed but the next message, by `deadline`: the throughput
    // requirement ends.
    void idle_until(std::chrono::steady_clock::time_point deadline);

private:
    Socket& socket_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::chrono::milliseconds per_read_;
    std::optional<ThroughputWindow> throughput_;
};

}  // namespace ondira
