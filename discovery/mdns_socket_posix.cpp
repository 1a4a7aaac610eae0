// The POSIX half of the mDNS socket: recvmsg with IP_PKTINFO for the
// destination of each datagram, the netmask from getifaddrs.
#include <ifaddrs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "discovery/mdns_socket_system.h"
#include "platform/socket_system.h"

namespace ondira::mdns {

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

// Linux delivers to a socket bound to the port every group any socket of
// the host joined, unless told otherwise.
bool only_own_groups(NativeSocket socket) { return set_option(socket, IPPROTO_IP, IP_MULTICAST_ALL, int{0}); }

Result<ReceivedDatagram> receive_datagram(NativeSocket socket, std::span<std::uint8_t> buffer) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    for (;;) {
        ReceivedDatagram got;
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_name = &got.from;
        msg.msg_namelen = sizeof got.from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket, &msg, MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return got;
            return fail(os_error_text(errno));
        }
        // Oversized datagrams were cut by the kernel; they are not ours to parse.
        got.kind = static_cast<std::size_t>(n) > buffer.size() ? ReceivedDatagram::Kind::skipped
                                                               : ReceivedDatagram::Kind::whole;
        got.size = std::min(static_cast<std::size_t>(n), buffer.size());
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            got.destination = ipv4_of(info.ipi_addr);
        }
        return got;
    }
}

}  // namespace ondira::mdns
