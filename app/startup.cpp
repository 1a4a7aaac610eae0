#include "app/startup.h"

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "desktop/firewall.h"
#include "platform/diagnostics.h"
#include "discovery/discovery_browser.h"
#include "discovery/local_device.h"
#include "discovery/reachability_monitor.h"
#include "platform/environment.h"
#include "transfer/receiver.h"
#include "store/device_id.h"
#include "store/store_file.h"
#include "store/settings.h"

namespace ondira {

std::string announced_device_name(const std::optional<AppSettings>& settings) {
    if (settings) {
        std::string name(trim_space(settings->deviceName));
        if (!name.empty()) return name;
    }
    return default_device_name();
}

Result<Socket> claim_transfer_port(std::uint16_t port) {
    auto listener = listen_tcp("0.0.0.0", port, LISTEN_BACKLOG);
    if (!listener && listener.error() == os_error_text(EADDRINUSE)) return fail(ANOTHER_INSTANCE_ERROR);
    return listener;
}

void start_services(const AppHandle& handle) {
    auto listener = claim_transfer_port();
    if (listener) return start_services(handle, std::move(*listener));
    log_net("cannot bind port " + std::to_string(TRANSFER_PORT) + ": " + listener.error());
    start_services(handle, Socket());
}

void start_services(const AppHandle& handle, Socket listener) {
    const AppState& state = handle.state;

    // First, so an elevation prompt (where the platform has one) overlaps the
    // rest of start-up.
    std::thread(provision_firewall).detach();

    std::optional<AppSettings> settings = load_settings();
    state.auto_accept->set(settings ? settings->autoAccept : false);
    if (settings) {
        std::string folder(trim_space(settings->receiveFolder));
        if (!folder.empty()) state.receive_folder->set(folder);
    }

    std::string device_id = load_or_create_device_id();
    state.device_id->set(device_id);

    std::string name = announced_device_name(settings);

    if (listener.valid())
        std::thread([handle, listener = std::move(listener)]() mutable {
            serve_listener(handle, std::move(listener));
        }).detach();
    std::thread([handle] { reachability_monitor(handle); }).detach();

    std::optional<mdns::Ipv4> address = local_ipv4();
    if (!address) {
        log_net("no IPv4 local address \u2014 discovery disabled");
        return;
    }
    Status discovery = start_discovery(handle, device_id, name, OS_LABEL, *address);
    if (!discovery) log_net("mDNS init failed: " + discovery.error());
}

}  // namespace ondira
