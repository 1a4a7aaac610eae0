#include "app/startup.h"

#include <optional>
#include <string>

#include <thread>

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

void start_services(const AppHandle& handle) {
    const AppState& state = handle.state;

    // First, so an elevation prompt (where the platform has one) overlaps the
    // rest of start-up.
    std::thread(provision_firewall).detach();

    // Writes cut short by a crash leave their temporaries; none is running yet.
    if (auto folder = app_data_folder()) remove_leftover_temporaries(*folder);

    std::optional<AppSettings> settings = load_settings();
    state.auto_accept->set(settings ? settings->autoAccept : false);
    if (settings) {
        std::string folder(trim_space(settings->receiveFolder));
        if (!folder.empty()) state.receive_folder->set(folder);
    }

    std::string device_id = load_or_create_device_id();
    state.device_id->set(device_id);

    std::string name = announced_device_name(settings);

    std::thread([handle] { run_listener(handle); }).detach();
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
