// The accept loop: who gets a handler, under which limits.
#include <string>
#include <system_error>
#include <thread>

#include "platform/diagnostics.h"
#include "platform/worker_pool.h"
#include "transfer/receive/connection_steps.h"
#include "transfer/receive/receiver.h"

namespace ondira {

namespace {

// Connection slots per peer address.
using PeerSlots = Locked<std::map<std::string, std::size_t>>;

bool take_peer_slot(PeerSlots& slots, const std::string& peer, std::size_t limit) {
    return slots.with([&](std::map<std::string, std::size_t>& held) {
        std::size_t& n = held[peer];
        if (n >= limit) {
            if (n == 0) held.erase(peer);
            return false;
        }
        ++n;
        return true;
    });
}

void give_peer_slot(PeerSlots& slots, const std::string& peer) {
    slots.with([&](std::map<std::string, std::size_t>& held) {
        auto it = held.find(peer);
        if (it != held.end() && --it->second == 0) held.erase(it);
    });
}

}  // namespace

void serve_listener(AppHandle handle, Socket listener, std::shared_ptr<std::atomic<bool>> stop) {
    serve_listener_with_limits(std::move(handle), std::move(listener), std::move(stop), ReceiverLimits{});
}

void serve_listener_with_limits(AppHandle handle, Socket listener, std::shared_ptr<std::atomic<bool>> stop,
                                ReceiverLimits limits) {
    auto& active = *handle.state.active_connections;
    auto peer_slots = std::make_shared<PeerSlots>();
    auto questions = std::make_shared<QuestionSlots>(limits.open_questions);
    for (;;) {
        auto accepted = accept_connection(listener);
        if (stop && stop->load()) return;
        if (!accepted) {
            // Out of descriptors and the like: wait a moment instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (active.load() >= limits.connections) continue;  // the socket closes here
        std::string peer = accepted->peer_ip();
        if (!take_peer_slot(*peer_slots, peer, limits.connections_per_peer)) continue;
        active.fetch_add(1);
        try {
            // Shared only to fit a copyable job: one worker ever takes it.
            auto socket = std::make_shared<Socket>(std::move(*accepted));
            worker_pool().run([handle, socket, peer_slots, questions, peer, limits] {
                Status served = serve_connection(handle, *socket, limits, *questions);
                // Said while the connection still counts: whoever waits for
                // the count to fall (`ondira receive` before it exits, a test
                // reading the line) finds the line written.
                if (!served) log_net("receive error: " + served.error());
                // The slots go back before the close: a sender that waits for
                // it opens its next connection at once, and must not find
                // this one still counted against its address.
                give_peer_slot(*peer_slots, peer);
                handle.state.active_connections->fetch_sub(1);
                *socket = Socket{};
            });
        } catch (const std::system_error&) {
            give_peer_slot(*peer_slots, peer);
            active.fetch_sub(1);  // the connection closes unserved
        }
    }
}

void run_listener(AppHandle handle, std::uint16_t port) {
    auto listener = listen_tcp("0.0.0.0", port, LISTEN_BACKLOG);
    if (!listener) {
        log_net("cannot bind port " + std::to_string(port) + ": " + listener.error());
        return;
    }
    serve_listener(std::move(handle), std::move(*listener));
}

}  // namespace ondira
