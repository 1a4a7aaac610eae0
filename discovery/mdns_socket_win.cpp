// The Winsock half of the mDNS socket: WSARecvMsg with IP_PKTINFO for the
// destination of each datagram, the netmask from GetAdaptersAddresses.
#include "discovery/mdns_socket_system.h"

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

#include "platform/socket_system.h"

namespace ondira::mdns {
namespace {

LPFN_WSARECVMSG receive_message_function(NativeSocket s) {
    LPFN_WSARECVMSG function = nullptr;
    GUID id = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    if (::WSAIoctl(system_socket(s), SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function,
                   &bytes, nullptr, nullptr) != 0)
        return nullptr;
    return function;
}

}  // namespace

// From the on-link prefix of the interface's address.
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

// Windows delivers a socket only the groups it joined itself.
bool only_own_groups(NativeSocket) { return true; }

Result<ReceivedDatagram> receive_datagram(NativeSocket socket, std::span<std::uint8_t> buffer) {
    static const LPFN_WSARECVMSG receive_message = receive_message_function(socket);
    if (receive_message == nullptr) return fail("WSARecvMsg indisponible");
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
    ReceivedDatagram got;
    WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr*>(&got.from);
    msg.namelen = sizeof got.from;
    msg.lpBuffers = &data;
    msg.dwBufferCount = 1;
    msg.Control = WSABUF{static_cast<ULONG>(sizeof control), control};
    DWORD n = 0;
    if (receive_message(system_socket(socket), &msg, &n, nullptr, nullptr) != 0) {
        const int err = ::WSAGetLastError();
        if (err == WSAEWOULDBLOCK) return got;
        // Cut datagrams are not ours to parse; an ICMP error queued on the
        // socket is not worth stopping for.
        if (err != WSAEMSGSIZE && err != WSAECONNRESET) return fail(os_error_text(err));
        got.kind = ReceivedDatagram::Kind::skipped;
        return got;
    }
    got.kind = (msg.dwFlags & MSG_TRUNC) != 0 ? ReceivedDatagram::Kind::skipped : ReceivedDatagram::Kind::whole;
    got.size = static_cast<std::size_t>(n);
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        IN_PKTINFO info{};
        std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
        got.destination = ipv4_of(info.ipi_addr);
    }
    return got;
}

}  // namespace ondira::mdns
