// The Winsock half of the mDNS socket: WSARecvMsg with IP_PKTINFO for the
// destination of each datagram, the netmask from GetAdaptersAddresses.
#include "discovery/mdns_socket.h"

// The Windows headers depend on their order (winsock2.h ahead of windows.h,
// windows.h ahead of the API headers): kept as written.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <vector>

#include "platform/winsock.h"

namespace ondira::mdns {
namespace {

constexpr std::size_t MAX_DATAGRAM = 9000;  // the largest multicast DNS message
constexpr int MAX_SKIPPED_PER_RECEIVE = 64;
constexpr Ipv4 HOST_MASK = {255, 255, 255, 255};

// The netmask of the interface holding `address`, from its on-link prefix.
// Unknown, only the address itself counts as the subnet.
Ipv4 netmask_of(Ipv4 address) {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return HOST_MASK;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
            if (std::memcmp(&in->sin_addr.s_addr, address.data(), 4) != 0) continue;
            const unsigned bits = u->OnLinkPrefixLength <= 32 ? u->OnLinkPrefixLength : 32;
            const std::uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
            return {static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
                    static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
        }
    }
    return HOST_MASK;
}

in_addr to_in_addr(Ipv4 a) {
    in_addr out{};
    std::memcpy(&out.s_addr, a.data(), 4);
    return out;
}

Error socket_error(const char* what) { return fail(std::string(what) + ": " + os_error_text(::WSAGetLastError())); }

template <class T>
bool set_option(NativeSocket s, int level, int name, const T& value) {
    return ::setsockopt(static_cast<SOCKET>(s), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

LPFN_WSARECVMSG receive_message_function(NativeSocket s) {
    LPFN_WSARECVMSG function = nullptr;
    GUID id = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    if (::WSAIoctl(static_cast<SOCKET>(s), SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function,
                   sizeof function, &bytes, nullptr, nullptr) != 0)
        return nullptr;
    return function;
}

}  // namespace

Result<MdnsSocket> MdnsSocket::open(Ipv4 interface_address, std::uint16_t port) {
    Socket s(open_native_socket(SOCK_DGRAM, IPPROTO_UDP));
    if (!s.valid()) return socket_error("socket");
    u_long non_blocking = 1;
    if (::ioctlsocket(static_cast<SOCKET>(s.native()), FIONBIO, &non_blocking) != 0) return socket_error("FIONBIO");
    // Port 5353 is shared with the system's own responder.
    if (!set_option(s.native(), SOL_SOCKET, SO_REUSEADDR, BOOL{TRUE})) return socket_error("SO_REUSEADDR");

    sockaddr_in bind_addr{};
    bind_addr.sin_family = AF_INET;
    bind_addr.sin_port = htons(port);
    bind_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(static_cast<SOCKET>(s.native()), reinterpret_cast<const sockaddr*>(&bind_addr), sizeof bind_addr) != 0)
        return fail("cannot bind port " + std::to_string(port) + ": " + os_error_text(::WSAGetLastError()));

    ip_mreq mreq{};
    mreq.imr_multiaddr = to_in_addr(MDNS_GROUP);
    mreq.imr_interface = to_in_addr(interface_address);
    if (!set_option(s.native(), IPPROTO_IP, IP_ADD_MEMBERSHIP, mreq)) return socket_error("IP_ADD_MEMBERSHIP");
    if (!set_option(s.native(), IPPROTO_IP, IP_MULTICAST_IF, to_in_addr(interface_address)))
        return socket_error("IP_MULTICAST_IF");
    const DWORD ttl = 255;
    if (!set_option(s.native(), IPPROTO_IP, IP_MULTICAST_TTL, ttl) || !set_option(s.native(), IPPROTO_IP, IP_TTL, ttl))
        return socket_error("IP_MULTICAST_TTL");
    // Loop stays on: another responder on this host must hear us.
    if (!set_option(s.native(), IPPROTO_IP, IP_MULTICAST_LOOP, DWORD{1})) return socket_error("IP_MULTICAST_LOOP");
    // The destination of each datagram tells multicast from unicast.
    if (!set_option(s.native(), IPPROTO_IP, IP_PKTINFO, DWORD{1})) return socket_error("IP_PKTINFO");
    return MdnsSocket(std::move(s), interface_address, netmask_of(interface_address), port);
}

Status MdnsSocket::send_to(std::span<const std::uint8_t> packet, Ipv4 address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = to_in_addr(address);
    remember_sent(packet);
    const int n = ::sendto(static_cast<SOCKET>(socket_.native()), reinterpret_cast<const char*>(packet.data()),
                           static_cast<int>(packet.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0) return fail(os_error_text(::WSAGetLastError()));
    return {};
}

Result<std::optional<Datagram>> MdnsSocket::receive() {
    static const LPFN_WSARECVMSG receive_message = receive_message_function(socket_.native());
    if (receive_message == nullptr) return fail("WSARecvMsg indisponible");
    std::uint8_t buf[MAX_DATAGRAM];
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
    for (int skipped = 0; skipped < MAX_SKIPPED_PER_RECEIVE;) {
        sockaddr_in from{};
        WSABUF data{static_cast<ULONG>(sizeof buf), reinterpret_cast<char*>(buf)};
        WSAMSG msg{};
        msg.name = reinterpret_cast<sockaddr*>(&from);
        msg.namelen = sizeof from;
        msg.lpBuffers = &data;
        msg.dwBufferCount = 1;
        msg.Control = WSABUF{static_cast<ULONG>(sizeof control), control};
        DWORD n = 0;
        if (receive_message(static_cast<SOCKET>(socket_.native()), &msg, &n, nullptr, nullptr) != 0) {
            const int err = ::WSAGetLastError();
            if (err == WSAEWOULDBLOCK) return std::optional<Datagram>{};
            // Cut datagrams are not ours to parse; an ICMP error queued on
            // the socket is not worth stopping for.
            if (err == WSAEMSGSIZE || err == WSAECONNRESET) {
                ++skipped;
                continue;
            }
            return fail(os_error_text(err));
        }
        ++skipped;
        if ((msg.dwFlags & MSG_TRUNC) != 0 || from.sin_family != AF_INET) continue;
        std::optional<Ipv4> destination;
        for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
            IN_PKTINFO info{};
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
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
