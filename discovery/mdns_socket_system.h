// What each system's half of the mDNS socket (mdns_socket_posix.cpp,
// mdns_socket_win.cpp) gives the part both share (mdns_socket.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "core/result.h"
#include "discovery/mdns_socket.h"
#include "platform/socket_system.h"

namespace ondira::mdns {

inline constexpr Ipv4 HOST_MASK = {255, 255, 255, 255};

// The netmask of the interface holding `address`. Unknown, HOST_MASK: only
// the address itself counts as the subnet, so unicast from others is
// ignored while the multicast traffic discovery lives on still flows.
Ipv4 netmask_of(Ipv4 address);

// Keeps the socket to the groups it joined itself, not every group another
// socket of the host joined on another interface. False when the system
// refused (its error is the last socket error).
bool only_own_groups(NativeSocket socket);

inline Ipv4 ipv4_of(const in_addr& a) {
    Ipv4 out{};
    std::memcpy(out.data(), &a.s_addr, 4);
    return out;
}

// One datagram read without waiting into `buffer`.
struct ReceivedDatagram {
    enum class Kind {
        none,     // nothing is waiting
        skipped,  // one came that is not ours to read (cut, or an ICMP error)
        whole,
    };
    Kind kind = Kind::none;
    std::size_t size = 0;
    sockaddr_in from{};
    std::optional<Ipv4> destination;  // from IP_PKTINFO
};
Result<ReceivedDatagram> receive_datagram(NativeSocket socket, std::span<std::uint8_t> buffer);

}  // namespace ondira::mdns
