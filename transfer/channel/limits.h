// The time-outs and counts that both ends of a connection live by, in one
// place: the sender, the receiver and pairing all dial or serve the same
// channel, and a change to one of them is a change to what a peer may expect.
#pragma once

#include <chrono>
#include <cstddef>

namespace ondira {

// Sending.
inline constexpr int SEND_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds ATTEMPT_PAUSE{1200};
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{5};
inline constexpr std::chrono::seconds SEND_WRITE_TIMEOUT{60};
inline constexpr std::chrono::seconds SEND_READ_TIMEOUT{120};
// After the last byte, how long to wait for the receiver to close.
inline constexpr std::chrono::seconds RECEIVER_CLOSE_WAIT{10};

// Receiving.
inline constexpr int LISTEN_BACKLOG = 128;
// Handlers running at once; a further connection is closed unserved.
inline constexpr std::size_t CONNECTION_LIMIT = 24;
inline constexpr std::chrono::seconds RECEIVE_READ_TIMEOUT{60};
// A sender that stops reading leaves the receiver's answers, receipts and
// notices in the socket: past this long without a byte taken, the
// connection ends and its slot is free again (the sender's own writes live
// by SEND_WRITE_TIMEOUT).
inline constexpr std::chrono::seconds RECEIVE_WRITE_TIMEOUT{60};
// The handshake and the header together, however the peer paces its bytes;
// an honest peer needs milliseconds.
inline constexpr std::chrono::seconds OPENING_DEADLINE{30};
// Handlers running at once for one peer address. A sender sends one file at
// a time; the rest leaves room for reachability probes and for a retry that
// overlaps the end of the attempt before it.
inline constexpr std::size_t CONNECTIONS_PER_PEER = 4;

// Streams (a batch per connection). Between two files the receiver waits
// this long for the next header; the sender keeps a stream open this long
// for files handed to it later.
inline constexpr std::chrono::seconds STREAM_IDLE_TIMEOUT{30};
inline constexpr std::chrono::seconds STREAM_LINGER{5};

}  // namespace ondira
