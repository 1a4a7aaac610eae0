// How many connections this process holds open to one receiver address at
// once. A caller (the page, a command line) may start more sends to the same
// device than that: the extra ones wait here, first come first served, before
// they read a byte of their file, and each goes as soon as one before it is
// over, without waiting for its caller to hear about the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "transfer/channel/limits.h"

namespace ondira {

// The receiver serves CONNECTIONS_PER_PEER connections from one address and
// closes any further one unserved (its sender then pauses before a retry).
// One place is left for the reachability probe and for a connection whose
// handler is still winding down after it closed.
inline constexpr std::size_t SEND_CONNECTIONS_PER_PEER = CONNECTIONS_PER_PEER - 1;
// How often a waiting send looks whether it was cancelled.
inline constexpr std::chrono::milliseconds PEER_GATE_POLL{100};

class PeerGate {
public:
    explicit PeerGate(std::size_t limit = SEND_CONNECTIONS_PER_PEER);

    // Changes the number of places per address; waiting sends see it at once.
    void set_limit(std::size_t limit);

    // `peer` names one receiver (address and port). Waits for a place toward
    // it, in the order of arrival. Gives up and
    // answers false once `give_up` says so; it is asked every `poll`.
    bool enter(const std::string& peer, const std::function<bool()>& give_up,
               std::chrono::milliseconds poll = PEER_GATE_POLL);
    void leave(const std::string& peer);

    // Places held toward `peer` and sends waiting for one.
    std::size_t inside(const std::string& peer);
    std::size_t waiting(const std::string& peer);

private:
    // A waiting send, on its own stack. Only the first in its line can go
    // in, so only that one is woken: a batch handed over at once has many
    // waiting, and waking them all at every change made each of them take
    // the lock and sleep again for nothing.
    struct Waiter {
        std::condition_variable turn;
    };
    struct Line {
        std::size_t inside = 0;
        std::deque<Waiter*> waiting;  // oldest first
    };

    // With the lock held: the first waiting send of `line` may go in.
    void wake_first(const Line& line) const;

    std::mutex mutex_;
    std::map<std::string, Line> lines_;
    std::size_t limit_;
};

// A place held until the end of the scope.
class PeerPass {
public:
    PeerPass(PeerGate& gate, std::string peer) : gate_(&gate), peer_(std::move(peer)) {}
    ~PeerPass() { gate_->leave(peer_); }
    PeerPass(const PeerPass&) = delete;
    PeerPass& operator=(const PeerPass&) = delete;

private:
    PeerGate* gate_;
    std::string peer_;
};

// The process's gate, shared by every sender worker.
PeerGate& send_peer_gate();

}  // namespace ondira
