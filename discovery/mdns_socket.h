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
#include "discovery/mdns_responder.h"
#include "platform/socket.h"

namespace ondira::mdns {

inline constexpr Ipv4 MDNS_GROUP = {224, 0, 0, 251};

struct Datagram {
    std::vector<std::uint8_t> bytes;
    Ipv4 source{};
    std::uint16_t source_port = 0;
};

class MdnsSocket {
public:
    static Result<MdnsSocket> open(Ipv4 interface_address, std::uint16_t port);

    int fd() const { return socket_.fd(); }
    std::uint16_t port() const { return port_; }

    Status send_multicast(std::span<const std::uint8_t> packet);
    Status send_to(std::span<const std::uint8_t> packet, Ipv4 address, std::uint16_t port);

    // One waiting datagram that is not our own, nullopt when none is waiting
    // (the socket never blocks).
    Result<std::optional<Datagram>> receive();

private:
    MdnsSocket(Socket socket, Ipv4 interface_address, std::uint16_t port)
        : socket_(std::move(socket)), interface_address_(interface_address), port_(port) {}
    bool is_own(const Datagram& d);
    void remember_sent(std::span<const std::uint8_t> packet);

    struct Sent {
        std::chrono::steady_clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };

    Socket socket_;
    Ipv4 interface_address_{};
    std::uint16_t port_ = 0;
    std::deque<Sent> recently_sent_;
};

}  // namespace ondira::mdns
