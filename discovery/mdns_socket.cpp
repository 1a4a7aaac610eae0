#include "discovery/mdns_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace ondira::mdns {
namespace {

constexpr std::size_t MAX_DATAGRAM = 9000;  // the largest multicast DNS message
constexpr std::size_t REMEMBERED_PACKETS = 32;
constexpr auto OWN_PACKET_WINDOW = std::chrono::seconds(5);

in_addr to_in_addr(Ipv4 a) {
    in_addr out{};
    std::memcpy(&out.s_addr, a.data(), 4);
    return out;
}

Error socket_error(const char* what) {
    return fail(std::string(what) + ": " + os_error_text(errno));
}

}  // namespace

Result<MdnsSocket> MdnsSocket::open(Ipv4 interface_address, std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid()) return socket_error("socket");
    const int one = 1;
    const int zero = 0;
    // SO_REUSEADDR, not SO_REUSEPORT: beside a running avahi-daemon (which
    // sets only SO_REUSEADDR) SO_REUSEPORT alone fails with EADDRINUSE.
    if (::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return socket_error("SO_REUSEADDR");

    sockaddr_in bind_addr{};
    bind_addr.sin_family = AF_INET;
    bind_addr.sin_port = htons(port);
    bind_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&bind_addr), sizeof bind_addr) != 0)
        return fail("cannot bind port " + std::to_string(port) + ": " + os_error_text(errno));

    ip_mreq mreq{};
    mreq.imr_multiaddr = to_in_addr(MDNS_GROUP);
    mreq.imr_interface = to_in_addr(interface_address);
    if (::setsockopt(s.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
        return socket_error("IP_ADD_MEMBERSHIP");
    // Only the group joined here, not every group some other socket of the
    // host joined on another interface.
    if (::setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) != 0)
        return socket_error("IP_MULTICAST_ALL");
    const in_addr out_if = to_in_addr(interface_address);
    if (::setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_IF, &out_if, sizeof out_if) != 0)
        return socket_error("IP_MULTICAST_IF");
    const int ttl = 255;
    if (::setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        ::setsockopt(s.fd(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0)
        return socket_error("IP_MULTICAST_TTL");
    // Loop stays on: another responder on this host must hear us.
    if (::setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &one, sizeof one) != 0)
        return socket_error("IP_MULTICAST_LOOP");
    return MdnsSocket(std::move(s), interface_address, port);
}

Status MdnsSocket::send_multicast(std::span<const std::uint8_t> packet) {
    return send_to(packet, MDNS_GROUP, port_);
}

Status MdnsSocket::send_to(std::span<const std::uint8_t> packet, Ipv4 address,
                           std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = to_in_addr(address);
    remember_sent(packet);
    for (;;) {
        const ssize_t n = ::sendto(socket_.fd(), packet.data(), packet.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n >= 0) return {};
        if (errno != EINTR) return fail(os_error_text(errno));
    }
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
    while (!recently_sent_.empty() && now - recently_sent_.front().at > OWN_PACKET_WINDOW)
        recently_sent_.pop_front();
    if (d.source != interface_address_ || d.source_port != port_) return false;
    for (auto it = recently_sent_.begin(); it != recently_sent_.end(); ++it) {
        if (it->bytes == d.bytes) {
            recently_sent_.erase(it);
            return true;
        }
    }
    return false;
}

Result<std::optional<Datagram>> MdnsSocket::receive() {
    std::uint8_t buf[MAX_DATAGRAM];
    for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(socket_.fd(), buf, sizeof buf, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<Datagram>{};
            return fail(os_error_text(errno));
        }
        // Oversized datagrams were cut by the kernel; they are not ours to parse.
        if (static_cast<std::size_t>(n) > sizeof buf || from.sin_family != AF_INET) continue;
        Datagram d;
        d.bytes.assign(buf, buf + n);
        std::memcpy(d.source.data(), &from.sin_addr.s_addr, 4);
        d.source_port = ntohs(from.sin_port);
        if (is_own(d)) continue;
        return std::optional<Datagram>{std::move(d)};
    }
}

}  // namespace ondira::mdns
