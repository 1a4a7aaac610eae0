// The UDP socket of the multicast DNS responder: port 5353 shared with any
// other responder on the machine, the 224.0.0.251 group joined on one
// interface, and recognition of the datagrams we sent ourselves (with
// multicast loop on they come back to us, and another responder in the same
// network namespace must see them too).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "discovery/mdns_service.h"
#include "platform/socket.h"

namespace ondira::mdns {

inline constexpr Ipv4 MDNS_GROUP = {224, 0, 0, 251};

// Whether a datagram came from this link (RFC 6762 section 11): anything
// sent to the multicast group (routers never forward 224.0.0.0/24), and
// unicast from an address of the interface's subnet or a link-local one.
bool is_on_link(Ipv4 source, Ipv4 destination, Ipv4 interface_address, Ipv4 netmask);

struct Datagram {
    std::vector<std::uint8_t> bytes;
    Ipv4 source{};
    std::uint16_t source_port = 0;
};

class MdnsSocket {
public:
    static Result<MdnsSocket> open(Ipv4 interface_address, std::uint16_t port);

    NativeSocket native() const { return socket_.native(); }
    std::uint16_t port() const { return port_; }

    Status send_multicast(std::span<const std::uint8_t> packet);
    Status send_to(std::span<const std::uint8_t> packet, Ipv4 address, std::uint16_t port);

    // One waiting datagram that is neither our own nor from off the link;
    // nullopt when none is waiting (the socket never blocks), or when many
    // in a row were skipped, so that a flood of those cannot hold the caller.
    Result<std::optional<Datagram>> receive();

private:
    MdnsSocket(Socket socket, Ipv4 interface_address, Ipv4 netmask, std::uint16_t port)
        : socket_(std::move(socket)), interface_address_(interface_address), netmask_(netmask), port_(port) {}
    bool is_own(const Datagram& d);
    // One received datagram as receive() gives it: nothing when it came from
    // off the link, without a known destination, or from ourselves.
    std::optional<Datagram> kept(std::span<const std::uint8_t> bytes, Ipv4 source, std::uint16_t source_port,
                                 std::optional<Ipv4> destination);
    void remember_sent(std::span<const std::uint8_t> packet);

    struct Sent {
        std::chrono::steady_clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };

    Socket socket_;
    Ipv4 interface_address_{};
    Ipv4 netmask_{};
    std::uint16_t port_ = 0;
    std::deque<Sent> recently_sent_;
};

}  // namespace ondira::mdns
