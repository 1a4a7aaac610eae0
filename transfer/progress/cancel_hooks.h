// A cancellation that acts at once: the connection of a running transfer is
// registered under its id, and cancelling the id shuts the socket down, so
// a blocked read or write returns now instead of at the peer's next frame
// (which a slow peer may never send).
#pragma once

#include <string>

#include "platform/socket.h"

namespace ondira {

// Registers `socket` under `id` for its own lifetime; it must be destroyed
// before the socket is closed.
class CancelHook {
public:
    CancelHook(std::string id, Socket& socket);
    ~CancelHook();
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;

private:
    std::string id_;
};

// Shuts down the socket registered under id, if any.
void interrupt_transfer(const std::string& id);

}  // namespace ondira
