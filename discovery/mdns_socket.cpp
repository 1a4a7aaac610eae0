#include "discovery/mdns_socket.h"

#include <algorithm>

namespace ondira::mdns {

namespace {

constexpr std::size_t REMEMBERED_PACKETS = 32;
constexpr auto OWN_PACKET_WINDOW = std::chrono::seconds(5);

}  // namespace

bool is_on_link(Ipv4 source, Ipv4 destination, Ipv4 interface_address, Ipv4 netmask) {
    if (destination == MDNS_GROUP) return true;
    if (source[0] == 169 && source[1] == 254) return true;
    for (int i = 0; i < 4; ++i)
        if ((source[i] & netmask[i]) != (interface_address[i] & netmask[i])) return false;
    return true;
}

Status MdnsSocket::send_multicast(std::span<const std::uint8_t> packet) { return send_to(packet, MDNS_GROUP, port_); }

void MdnsSocket::remember_sent(std::span<const std::uint8_t> packet) {
    recently_sent_.push_back({std::chrono::steady_clock::now(), {packet.begin(), packet.end()}});
    while (recently_sent_.size() > REMEMBERED_PACKETS) recently_sent_.pop_front();
}

// Our own datagrams come back through the multicast loop. They are known by
// their source and their exact bytes: a second responder on this address
// sends from the same address and port, but never the same bytes.
bool MdnsSocket::is_own(const Datagram& d) {
    const auto now = std::chrono::steady_clock::now();
    while (!recently_sent_.empty() && now - recently_sent_.front().at > OWN_PACKET_WINDOW) recently_sent_.pop_front();
    if (d.source != interface_address_ || d.source_port != port_) return false;
    for (auto it = recently_sent_.begin(); it != recently_sent_.end(); ++it) {
        if (it->bytes == d.bytes) {
            recently_sent_.erase(it);
            return true;
        }
    }
    return false;
}

std::optional<Datagram> MdnsSocket::kept(std::span<const std::uint8_t> bytes, Ipv4 source, std::uint16_t source_port,
                                         std::optional<Ipv4> destination) {
    if (!destination || !is_on_link(source, *destination, interface_address_, netmask_)) return std::nullopt;
    Datagram d{{bytes.begin(), bytes.end()}, source, source_port};
    if (is_own(d)) return std::nullopt;
    return d;
}

}  // namespace ondira::mdns
