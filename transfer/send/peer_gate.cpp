#include "transfer/send/peer_gate.h"

#include <algorithm>

namespace ondira {

PeerGate::PeerGate(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

void PeerGate::wake_first(const Line& line) const {
    // Under the lock: once it is released the waiter may stop waiting on its
    // own (a cancellation) and take its condition variable with it.
    if (!line.waiting.empty() && line.inside < limit_) line.waiting.front()->turn.notify_one();
}

void PeerGate::set_limit(std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = std::max<std::size_t>(limit, 1);
    for (const auto& [peer, line] : lines_) wake_first(line);
}

bool PeerGate::enter(const std::string& peer, const std::function<bool()>& give_up, std::chrono::milliseconds poll) {
    std::unique_lock<std::mutex> lock(mutex_);
    Line& line = lines_[peer];
    Waiter self;
    line.waiting.push_back(&self);
    for (;;) {
        if (line.waiting.front() == &self && line.inside < limit_) {
            line.waiting.pop_front();
            ++line.inside;
            // The next in line may fit as well.
            wake_first(line);
            return true;
        }
        // Asked without the lock: it may take locks of its own.
        lock.unlock();
        const bool stop = give_up();
        lock.lock();
        if (stop) {
            line.waiting.erase(std::find(line.waiting.begin(), line.waiting.end(), &self));
            if (line.inside == 0 && line.waiting.empty()) {
                lines_.erase(peer);
            } else {
                wake_first(line);
            }
            return false;
        }
        if (line.waiting.front() == &self && line.inside < limit_) continue;
        self.turn.wait_for(lock, poll);
    }
}

void PeerGate::leave(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = lines_.find(peer);
    if (it == lines_.end() || it->second.inside == 0) return;
    if (--it->second.inside == 0 && it->second.waiting.empty()) {
        lines_.erase(it);
    } else {
        wake_first(it->second);
    }
}

std::size_t PeerGate::inside(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = lines_.find(peer);
    return it == lines_.end() ? 0 : it->second.inside;
}

std::size_t PeerGate::waiting(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = lines_.find(peer);
    return it == lines_.end() ? 0 : it->second.waiting.size();
}

PeerGate& send_peer_gate() {
    // Never destroyed: detached workers may still wait on it at exit.
    static PeerGate* gate = new PeerGate();
    return *gate;
}

}  // namespace ondira
