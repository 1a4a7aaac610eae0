#include "transfer/progress/cancel_hooks.h"

#include <map>

#include "core/locked.h"

namespace ondira {

namespace {

// Ids are random UUIDs or the page's own transfer ids, unique per run.
Locked<std::map<std::string, Socket*>>& registry() {
    static Locked<std::map<std::string, Socket*>> sockets;
    return sockets;
}

}  // namespace

CancelHook::CancelHook(std::string id, Socket& socket) : id_(std::move(id)) {
    registry().with([&](std::map<std::string, Socket*>& sockets) { sockets[id_] = &socket; });
}

CancelHook::~CancelHook() {
    registry().with([&](std::map<std::string, Socket*>& sockets) { sockets.erase(id_); });
}

void interrupt_transfer(const std::string& id) {
    // Under the lock, so the socket cannot be unregistered and closed while
    // it is being shut down.
    registry().with([&](std::map<std::string, Socket*>& sockets) {
        auto it = sockets.find(id);
        if (it != sockets.end()) it->second->shutdown_both();
    });
}

}  // namespace ondira
