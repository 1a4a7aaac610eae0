/*
 * Brings a process from stored settings to running services. start_services first has
 * load_identity fill the shared AppState, then starts the firewall step, the listener and the
 * reachability monitor on detached threads, and last starts discovery on the calling thread. The
 * order matters: discovery reads the device id that load_identity has set, and threads that use
 * the handle find the settings already in place.
 */
#include "app/startup.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "desktop/firewall.h"
#include "discovery/device_tracking.h"
#include "discovery/local_device.h"
#include "discovery/reachability_monitor.h"
#include "platform/detached_thread.h"
#include "platform/diagnostics.h"
#include "platform/environment.h"
#include "store/device_id.h"
#include "store/device_key.h"
#include "store/settings.h"
#include "store/store_file.h"
#include "transfer/receive/receiver.h"
#include "transfer/send/speed_limit.h"

namespace ondira {

Result<Socket> claim_transfer_port(std::uint16_t port) {
    auto listener = listen_tcp("0.0.0.0", port, LISTEN_BACKLOG);
    // Only the taken port gets the text meant for the user; the system's error number is kept with
    // it. Other failures pass through unchanged.
    if (!listener && listener.error_code() == ErrorCode::address_in_use)
        return fail(ErrorCode::address_in_use, ANOTHER_INSTANCE_ERROR, listener.failure().os_error);
    return listener;
}

namespace {
// Read only in load_identity, so a test has to set them before that call; later changes have no
// effect.
std::atomic<bool> version1_only{false};
std::atomic<bool> version2_only{false};
}  // namespace

void speak_version1_only() { version1_only = true; }
void speak_version2_only() { version2_only = true; }

std::string load_identity(const AppHandle& handle) {
    const AppState& state = handle.state;
    // Writes cut short by a crash leave their temporaries; no writer of
    // this process runs yet (start-up's own threads start after this).
    if (auto folder = app_data_folder()) remove_leftover_temporaries(*folder);
    std::optional<AppSettings> settings = load_settings();
    state.auto_accept->set(settings ? settings->autoAccept : false);
    state.auto_accept_trusted->set(settings ? settings->autoAcceptTrusted : false);
    if (settings) {
        // A folder made only of spaces counts as not chosen and leaves receive_folder unset.
        std::string folder(trim_space(settings->receiveFolder));
        if (!folder.empty()) state.receive_folder->set(folder);
    }
    apply_send_limit(settings.value_or(default_settings()));
    state.device_id->set(load_or_create_device_id());
    // Either flag turns streams off; only version1_only also skips the device key below.
    if (version1_only || version2_only) state.streams->store(false);
    if (!version1_only) {
        auto key = load_or_create_device_key();
        if (!key) log_net("no device key (no randomness): channel version 1 only");
        // Set even when no key could be made: get_local_device then finds none and reports
        // protocol 1.
        state.device_key->set(std::move(key));
    }
    return announced_device_name(settings);
}

bool start_discovery_on_local_address(const AppHandle& handle, const std::string& name, bool announce) {
    std::optional<mdns::Ipv4> address = local_ipv4();
    if (!address) {
        log_net("no IPv4 local address \u2014 discovery disabled");
        return false;
    }
    // Needs load_identity to have run, as the device id comes from the state.
    Status discovery = start_discovery(handle, handle.state.device_id->snapshot(), name, OS_LABEL, *address, announce);
    if (!discovery) {
        log_net("mDNS init failed: " + discovery.error());
        return false;
    }
    return true;
}

void start_services(const AppHandle& handle) {
    auto listener = claim_transfer_port();
    if (listener) return start_services(handle, std::move(*listener));
    log_net("cannot bind port " + std::to_string(TRANSFER_PORT) + ": " + listener.error());
    // The empty socket makes the other overload skip the listener thread; the remaining services
    // still start.
    start_services(handle, Socket());
}

void start_services(const AppHandle& handle, Socket listener) {
    std::string name = load_identity(handle);
    // Once load_identity has cleared the folder's leftover temporaries (the
    // script's own temporary would be one of them), and before the rest of
    // start-up, so an elevation prompt (where the platform has one)
    // overlaps it.
    start_detached(provision_firewall);

    if (listener.valid())
        std::thread([handle, listener = std::move(listener)]() mutable {
            serve_listener(handle, std::move(listener));
        }).detach();
    std::thread([handle] { reachability_monitor(handle); }).detach();

    // The result is not needed, since a failure has already been logged and the other services
    // keep running.
    start_discovery_on_local_address(handle, name, true);
}

}  // namespace ondira
