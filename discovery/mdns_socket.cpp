// What both halves of the mDNS socket share: its options, sending, and the
// choice among received datagrams, written once against
// platform/socket_system.h.
#include "discovery/mdns_socket.h"

#include <algorithm>
#include <cstring>

#include "discovery/mdns_socket_system.h"
#include "platform/socket_system.h"

namespace ondira::mdns {

namespace {

constexpr std::size_t REMEMBERED_PACKETS = 32;
constexpr auto OWN_PACKET_WINDOW = std::chrono::seconds(5);
constexpr std::size_t MAX_DATAGRAM = 9000;  // the largest multicast DNS message
constexpr int MAX_SKIPPED_PER_RECEIVE = 64;

in_addr to_in_addr(Ipv4 a) {
    in_addr out{};
    std::memcpy(&out.s_addr, a.data(), 4);
    return out;
}

Error socket_error(const char* what) { return fail(std::string(what) + ": " + os_error_text(last_socket_error())); }

}  // namespace

bool is_on_link(Ipv4 source, Ipv4 destination, Ipv4 interface_address, Ipv4 netmask) {
    if (destination == MDNS_GROUP) return true;
    if (source[0] == 169 && source[1] == 254) return true;
    for (int i = 0; i < 4; ++i)
        if ((source[i] & netmask[i]) != (interface_address[i] & netmask[i])) return false;
    return true;
}

Result<MdnsSocket> MdnsSocket::open(Ipv4 interface_address, std::uint16_t port) {
    Socket s(open_native_socket(SOCK_DGRAM, IPPROTO_UDP));
    if (!s.valid()) return socket_error("socket");
    if (!set_blocking(s.native(), false)) return socket_error("O_NONBLOCK");
    const int one = 1;
    // Port 5353 is shared with the system's own responder. SO_REUSEADDR, not
    // SO_REUSEPORT: beside a running avahi-daemon (which sets only
    // SO_REUSEADDR) SO_REUSEPORT alone fails with EADDRINUSE.
    if (!set_option(s.native(), SOL_SOCKET, SO_REUSEADDR, one)) return socket_error("SO_REUSEADDR");

    sockaddr_in bind_addr{};
    bind_addr.sin_family = AF_INET;
    bind_addr.sin_port = htons(port);
    bind_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(system_socket(s.native()), reinterpret_cast<const sockaddr*>(&bind_addr), sizeof bind_addr) != 0)
        return fail("cannot bind port " + std::to_string(port) + ": " + os_error_text(last_socket_error()));

    ip_mreq mreq{};
    mreq.imr_multiaddr = to_in_addr(MDNS_GROUP);
    mreq.imr_interface = to_in_addr(interface_address);
    if (!set_option(s.native(), IPPROTO_IP, IP_ADD_MEMBERSHIP, mreq)) return socket_error("IP_ADD_MEMBERSHIP");
    if (!only_own_groups(s.native())) return socket_error("IP_MULTICAST_ALL");
    if (!set_option(s.native(), IPPROTO_IP, IP_MULTICAST_IF, to_in_addr(interface_address)))
        return socket_error("IP_MULTICAST_IF");
    const int ttl = 255;
    if (!set_option(s.native(), IPPROTO_IP, IP_MULTICAST_TTL, ttl) || !set_option(s.native(), IPPROTO_IP, IP_TTL, ttl))
        return socket_error("IP_MULTICAST_TTL");
    // Loop stays on: another responder on this host must hear us.
    if (!set_option(s.native(), IPPROTO_IP, IP_MULTICAST_LOOP, one)) return socket_error("IP_MULTICAST_LOOP");
    // The destination of each datagram tells multicast from unicast.
    if (!set_option(s.native(), IPPROTO_IP, IP_PKTINFO, one)) return socket_error("IP_PKTINFO");
    return MdnsSocket(std::move(s), interface_address, netmask_of(interface_address), port);
}

Status MdnsSocket::send_multicast(std::span<const std::uint8_t> packet) { return send_to(packet, MDNS_GROUP, port_); }

Status MdnsSocket::send_to(std::span<const std::uint8_t> packet, Ipv4 address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = to_in_addr(address);
    remember_sent(packet);
    for (;;) {
        const auto n = ::sendto(system_socket(socket_.native()), reinterpret_cast<const char*>(packet.data()),
                                static_cast<int>(packet.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n >= 0) return {};
        if (last_socket_error() != INTERRUPTED) return fail(os_error_text(last_socket_error()));
    }
}

Result<std::optional<Datagram>> MdnsSocket::receive() {
    std::uint8_t buf[MAX_DATAGRAM];
    for (int skipped = 0; skipped < MAX_SKIPPED_PER_RECEIVE;) {
        const ReceivedDatagram got = TRY(receive_datagram(socket_.native(), buf));
        if (got.kind == ReceivedDatagram::Kind::none) return std::optional<Datagram>{};
        ++skipped;
        if (got.kind == ReceivedDatagram::Kind::skipped || got.from.sin_family != AF_INET) continue;
        if (auto d = kept(std::span<const std::uint8_t>(buf, got.size), ipv4_of(got.from.sin_addr),
                          ntohs(got.from.sin_port), got.destination))
            return d;
    }
    return std::optional<Datagram>{};
}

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
