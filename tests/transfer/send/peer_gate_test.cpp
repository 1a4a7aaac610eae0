#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transfer/send/peer_gate.h"

namespace ondira {
namespace {

using namespace std::chrono_literals;

// Sends that arrive one after the other at a gate and leave when told.
class Arrivals {
public:
    // `poll`: how often a waiting send looks at its cancellation, which also
    // lets it notice a free place it was not woken for.
    Arrivals(PeerGate& gate, std::string peer, std::chrono::milliseconds poll = 5ms)
        : gate_(gate), peer_(std::move(peer)), poll_(poll) {}
    ~Arrivals() {
        release_all();
        for (auto& t : threads_) t.join();
    }

    // Starts send `n` and returns once it holds a place or waits in line.
    void arrive(
        int n, std::function<bool()> give_up = [] { return false; }) {
        const std::size_t before = gate_.inside(peer_) + gate_.waiting(peer_);
        threads_.emplace_back([this, n, give_up] {
            const bool entered = gate_.enter(peer_, give_up, poll_);
            {
                std::unique_lock<std::mutex> g(m_);
                (entered ? order_ : gave_up_).push_back(n);
                cv_.notify_all();
                if (!entered) return;
                cv_.wait(g, [&] { return released_.count(n) != 0; });
            }
            gate_.leave(peer_);
        });
        wait([&] { return gate_.inside(peer_) + gate_.waiting(peer_) > before || !gave_up().empty(); });
    }
    void release(int n) {
        std::lock_guard<std::mutex> g(m_);
        released_.insert(n);
        cv_.notify_all();
    }
    void release_all() {
        std::lock_guard<std::mutex> g(m_);
        for (int i = 0; i < 100; ++i) released_.insert(i);
        cv_.notify_all();
    }
    std::vector<int> entered() {
        std::lock_guard<std::mutex> g(m_);
        return order_;
    }
    std::vector<int> gave_up() {
        std::lock_guard<std::mutex> g(m_);
        return gave_up_;
    }
    // Waits (for a long while, never failing on a busy machine) until `ready`.
    template <class Pred>
    void wait(Pred ready) {
        for (auto end = std::chrono::steady_clock::now() + 30s; !ready() && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(1ms);
    }
    void wait_entered(std::size_t n) {
        wait([&] { return entered().size() >= n; });
    }

private:
    PeerGate& gate_;
    std::string peer_;
    std::chrono::milliseconds poll_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> order_, gave_up_;
    std::set<int> released_;
    std::vector<std::thread> threads_;
};

TEST(PeerGate, LetsInAtMostItsLimitInTheOrderOfArrival) {
    PeerGate gate(2);
    Arrivals a(gate, "10.0.0.2:4455");
    for (int n = 0; n < 5; ++n) a.arrive(n);
    a.wait_entered(2);
    EXPECT_EQ(a.entered(), (std::vector<int>{0, 1}));
    EXPECT_EQ(gate.inside("10.0.0.2:4455"), 2u);
    EXPECT_EQ(gate.waiting("10.0.0.2:4455"), 3u);

    // Whoever leaves, the oldest in line goes next.
    a.release(1);
    a.wait_entered(3);
    a.release(0);
    a.wait_entered(4);
    EXPECT_EQ(a.entered(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(gate.inside("10.0.0.2:4455"), 2u);
    a.release(2);
    a.release(3);
    a.wait_entered(5);
    EXPECT_EQ(a.entered(), (std::vector<int>{0, 1, 2, 3, 4}));
    a.release(4);
    a.wait([&] { return gate.inside("10.0.0.2:4455") == 0; });
    EXPECT_EQ(gate.waiting("10.0.0.2:4455"), 0u);
}

// Only the first in line is woken when a place frees; with no polling to
// fall back on, a wake-up that went to nobody would leave the line stuck.
TEST(PeerGate, TheFirstInLineIsWokenForEveryFreedOrAddedPlace) {
    PeerGate gate(1);
    Arrivals a(gate, "peer:1", 1h);
    for (int n = 0; n < 5; ++n) a.arrive(n);
    a.wait_entered(1);
    a.release(0);
    a.wait_entered(2);
    a.release(1);
    a.wait_entered(3);
    EXPECT_EQ(a.entered(), (std::vector<int>{0, 1, 2}));
    // Two more places: the first in line goes in and wakes the next.
    gate.set_limit(3);
    a.wait_entered(5);
    auto entered = a.entered();
    std::sort(entered.begin(), entered.end());
    EXPECT_EQ(entered, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(gate.waiting("peer:1"), 0u);
}

TEST(PeerGate, EachReceiverHasItsOwnPlaces) {
    PeerGate gate(1);
    Arrivals first(gate, "10.0.0.2:4455");
    Arrivals second(gate, "10.0.0.3:4455");
    first.arrive(0);
    first.arrive(1);
    second.arrive(0);
    first.wait_entered(1);
    second.wait_entered(1);
    EXPECT_EQ(first.entered(), std::vector<int>{0});
    EXPECT_EQ(second.entered(), std::vector<int>{0});
    EXPECT_EQ(gate.waiting("10.0.0.2:4455"), 1u);
}

TEST(PeerGate, ACancelledSendLeavesTheLineAndTheNextGoesInItsTurn) {
    PeerGate gate(1);
    Arrivals a(gate, "peer:1");
    std::atomic<bool> cancel_one{false};
    a.arrive(0);
    a.arrive(1, [&] { return cancel_one.load(); });
    a.arrive(2);
    a.wait_entered(1);
    cancel_one = true;
    a.wait([&] { return a.gave_up().size() == 1; });
    EXPECT_EQ(a.gave_up(), std::vector<int>{1});
    EXPECT_EQ(gate.waiting("peer:1"), 1u);
    a.release(0);
    a.wait_entered(2);
    EXPECT_EQ(a.entered(), (std::vector<int>{0, 2}));
}

TEST(PeerGate, ARaisedLimitLetsTheWaitingInAtOnce) {
    PeerGate gate(1);
    Arrivals a(gate, "peer:1");
    for (int n = 0; n < 4; ++n) a.arrive(n);
    a.wait_entered(1);
    gate.set_limit(3);
    a.wait_entered(3);
    // The two let in together may note their entry in either order; which
    // two it was is what the gate decides.
    auto entered = a.entered();
    std::sort(entered.begin(), entered.end());
    EXPECT_EQ(entered, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(gate.waiting("peer:1"), 1u);
}

TEST(PeerGate, LeavingWithoutAPlaceChangesNothing) {
    PeerGate gate(1);
    gate.leave("nobody:1");
    EXPECT_EQ(gate.inside("nobody:1"), 0u);
    EXPECT_TRUE(gate.enter("nobody:1", [] { return false; }));
    EXPECT_EQ(gate.inside("nobody:1"), 1u);
    gate.leave("nobody:1");
    gate.leave("nobody:1");
    EXPECT_TRUE(gate.enter("nobody:1", [] { return false; }));
    EXPECT_EQ(gate.inside("nobody:1"), 1u);
}

}  // namespace
}  // namespace ondira
