// Kept apart from the event handling so that code using only the registry
// side does not pull in the responder.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "core/exit_hooks.h"
#include "discovery/device_tracking.h"

#include "core/locked.h"

namespace ondira {

namespace {

// What this process announces, to announce it again under another name. One
// per process, as there is one responder on the multicast DNS port.
struct LiveAnnouncement {
    std::weak_ptr<mdns::Service> responder;
    mdns::Announcement announcement;
    std::string device_id, os;
    int protocol = 1;
};

Locked<std::optional<LiveAnnouncement>>& live_announcement() {
    static Locked<std::optional<LiveAnnouncement>> live;
    return live;
}

}  // namespace

void announce_device_name(const std::string& name) {
    auto target = live_announcement().with([&](auto& live) -> std::optional<LiveAnnouncement> {
        if (!live || live->announcement.instance_name == name) return std::nullopt;
        live->announcement =
            device_announcement(live->device_id, name, live->os, live->announcement.address, live->protocol);
        return live;
    });
    if (!target) return;
    if (auto responder = target->responder.lock()) responder->update_announcement(target->announcement);
}

Status start_discovery(const AppHandle& handle, const std::string& device_id, const std::string& name,
                       const std::string& os, mdns::Ipv4 address, bool announce) {
    mdns::ServiceOptions options;
    options.interface_address = address;
    // Versions 2 and 3 need the device key; without one this instance speaks
    // version 1 only.
    const int protocol = !handle.state.device_key->snapshot() ? 1 : handle.state.streams->load() ? 3 : 2;
    mdns::Announcement announcement = device_announcement(device_id, name, os, address, protocol);
    announcement.browse_only = !announce;
    std::shared_ptr<mdns::Service> responder = TRY(mdns::Service::start(options, announcement, mdns::SERVICE_TYPE));

    // Peers drop us at once when we leave normally; after a crash they wait
    // for their next probe round.
    at_normal_exit([responder] { responder->stop(); });
    if (announce) live_announcement().set(LiveAnnouncement{responder, announcement, device_id, os, protocol});
    try {
        std::thread(track_devices, handle, responder).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "error while running Ondira: %s\n", e.what());
        std::exit(101);
    }
    return {};
}

}  // namespace ondira
