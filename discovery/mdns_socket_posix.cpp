// The POSIX half of the mDNS socket: recvmsg with IP_PKTINFO for the
// destination of each datagram.
#include "discovery/mdns_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace ondira::mdns {
namespace {

constexpr std::size_t MAX_DATAGRAM = 9000;  // the largest multicast DNS message
constexpr int MAX_SKIPPED_PER_RECEIVE = 64;
constexpr Ipv4 HOST_MASK = {255, 255, 255, 255};

// The netmask of the interface holding `address`. Unknown, only the address
// itself counts as the subnet: unicast from others is then ignored, the
// multicast traffic discovery lives on still flows.
Ipv4 netmask_of(Ipv4 address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return HOST_MASK;
    Ipv4 mask = HOST_MASK;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (std::memcmp(&a->sin_addr.s_addr, address.data(), 4) != 0) continue;
        std::memcpy(mask.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr, 4);
        break;
    }
    ::freeifaddrs(list);
    return mask;
}

in_addr to_in_addr(Ipv4 a) {
    in_addr out{};
    std::memcpy(&out.s_addr, a.data(), 4);
    return out;
}

Error socket_error(const char* what) { return fail(std::string(what) + ": " + os_error_text(errno)); }

}  // namespace

Result<MdnsSocket> MdnsSocket::open(Ipv4 interface_address, std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid()) return socket_error("socket");
    const int one = 1;
    const int zero = 0;
    // SO_REUSEADDR, not SO_REUSEPORT: beside a running avahi-daemon (which
    // sets only SO_REUSEADDR) SO_REUSEPORT alone fails with EADDRINUSE.
    if (::setsockopt(s.native(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return socket_error("SO_REUSEADDR");

    sockaddr_in bind_addr{};
    bind_addr.sin_family = AF_INET;
    bind_addr.sin_port = htons(port);
    bind_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.native(), reinterpret_cast<const sockaddr*>(&bind_addr), sizeof bind_addr) != 0)
        return fail("cannot bind port " + std::to_string(port) + ": " + os_error_text(errno));

    ip_mreq mreq{};
    mreq.imr_multiaddr = to_in_addr(MDNS_GROUP);
    mreq.imr_interface = to_in_addr(interface_address);
    if (::setsockopt(s.native(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
        return socket_error("IP_ADD_MEMBERSHIP");
    // Only the group joined here, not every group some other socket of the
    // host joined on another interface.
    if (::setsockopt(s.native(), IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) != 0)
        return socket_error("IP_MULTICAST_ALL");
    const in_addr out_if = to_in_addr(interface_address);
    if (::setsockopt(s.native(), IPPROTO_IP, IP_MULTICAST_IF, &out_if, sizeof out_if) != 0)
        return socket_error("IP_MULTICAST_IF");
    const int ttl = 255;
    if (::setsockopt(s.native(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        ::setsockopt(s.native(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0)
        return socket_error("IP_MULTICAST_TTL");
    // Loop stays on: another responder on this host must hear us.
    if (::setsockopt(s.native(), IPPROTO_IP, IP_MULTICAST_LOOP, &one, sizeof one) != 0)
        return socket_error("IP_MULTICAST_LOOP");
    // The destination of each datagram tells multicast from unicast.
    if (::setsockopt(s.native(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) return socket_error("IP_PKTINFO");
    return MdnsSocket(std::move(s), interface_address, netmask_of(interface_address), port);
}

Status MdnsSocket::send_to(std::span<const std::uint8_t> packet, Ipv4 address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = to_in_addr(address);
    remember_sent(packet);
    for (;;) {
        const ssize_t n = ::sendto(socket_.native(), packet.data(), packet.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n >= 0) return {};
        if (errno != EINTR) return fail(os_error_text(errno));
    }
}

Result<std::optional<Datagram>> MdnsSocket::receive() {
    std::uint8_t buf[MAX_DATAGRAM];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    for (int skipped = 0; skipped < MAX_SKIPPED_PER_RECEIVE;) {
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket_.native(), &msg, MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<Datagram>{};
            return fail(os_error_text(errno));
        }
        ++skipped;
        // Oversized datagrams were cut by the kernel; they are not ours to parse.
        if (static_cast<std::size_t>(n) > sizeof buf || from.sin_family != AF_INET) continue;
        std::optional<Ipv4> destination;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            destination.emplace();
            std::memcpy(destination->data(), &info.ipi_addr.s_addr, 4);
        }
        Ipv4 source{};
        std::memcpy(source.data(), &from.sin_addr.s_addr, 4);
        if (auto d = kept(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), source, ntohs(from.sin_port),
                          destination))
            return d;
    }
    return std::optional<Datagram>{};
}

}  // namespace ondira::mdns
