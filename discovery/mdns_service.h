// The multicast DNS service (RFC 6762 / RFC 6763) on plain UDP sockets, our
// own responder and browser in one thread: announces one service and
// reports the instances of one service type as they are resolved and removed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace ondira::mdns {

inline constexpr const char* SERVICE_TYPE = "_velmoria._tcp.local.";
inline constexpr std::uint16_t MDNS_PORT = 5353;

using Ipv4 = std::array<std::uint8_t, 4>;

struct Announcement {
    std::string instance_name;                // e.g. "Bureau-Martin"
    std::string service_type = SERVICE_TYPE;  // "_velmoria._tcp.local."
    std::string host_name;                    // "<device id>.local."
    Ipv4 address{};
    std::uint16_t port = 4455;
    std::vector<std::pair<std::string, std::string>> txt;  // in this order
    // Only browse: nothing of ours is announced, answered, defended or said
    // goodbye to. For short-lived processes that share the computer's
    // identity with an instance that may be announcing it already.
    bool browse_only = false;
};

struct TxtProperty {
    std::string key;
    std::optional<std::string> value;  // nullopt: key present without "="

    bool operator==(const TxtProperty&) const = default;
};

struct ServiceResolved {
    std::string full_name;  // "<instance>.<service type>", e.g. "PC._velmoria._tcp.local."
    std::string host_name;
    std::uint16_t port = 0;
    std::vector<TxtProperty> txt;
    std::vector<Ipv4> ipv4;

    bool operator==(const ServiceResolved&) const = default;
};

struct ServiceRemoved {
    std::string full_name;

    bool operator==(const ServiceRemoved&) const = default;
};

using BrowseEvent = std::variant<ServiceResolved, ServiceRemoved>;

struct ServiceOptions {
    Ipv4 interface_address{};  // the interface to join 224.0.0.251 on
    std::uint16_t port = MDNS_PORT;
};

class Service {
public:
    // Binds the socket, announces `announcement` and starts browsing
    // `browse_type`; runs its own thread.
    static Result<std::shared_ptr<Service>> start(const ServiceOptions& options, const Announcement& announcement,
                                                  const std::string& browse_type);
    virtual ~Service() = default;
    // Blocks until the next browse event; nullopt once the responder stopped.
    virtual std::optional<BrowseEvent> next_event() = 0;
    // Announces the device under a new name or TXT (host, address and port
    // stay as started), from the responder's thread and at once; a browse-only
    // responder ignores it. Callable from any thread.
    virtual void update_announcement(const Announcement& announcement) = 0;
    // Sends goodbye records (TTL 0), stops the thread, ends the event stream.
    virtual void stop() = 0;
};

}  // namespace ondira::mdns
