#include "discovery/device_tracking.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "discovery/initials.h"
#include "discovery/local_device.h"
#include "platform/socket.h"
#include "platform/utf8.h"
#include "store/device_list.h"

namespace ondira {

namespace {

// As long as the reachability monitor waits for a device.
constexpr std::chrono::milliseconds TAKEOVER_PROBE_TIMEOUT{1500};

// Makes room for a device not yet listed, at `ip`. An address or a registry
// that is full gives up one of its offline devices; with all of them online
// the newcomer waits until one goes offline or it is announced again.
bool make_room(std::map<std::string, DeviceInfo>& devices, const std::string& ip) {
    std::size_t at_address = 0;
    auto offline_at_address = devices.end();
    auto offline = devices.end();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const bool same_address = it->second.ip == ip;
        at_address += same_address ? 1 : 0;
        if (it->second.online) continue;
        if (offline == devices.end()) offline = it;
        if (same_address && offline_at_address == devices.end()) offline_at_address = it;
    }
    if (at_address >= MAX_DEVICES_PER_ADDRESS) {
        if (offline_at_address == devices.end()) return false;
        devices.erase(offline_at_address);
        return true;
    }
    if (devices.size() >= MAX_DEVICES) {
        if (offline == devices.end()) return false;
        devices.erase(offline);
    }
    return true;
}

bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Keys compare without regard to case and only the first occurrence counts
// (RFC 6763). A key without a value, or with a value that is not UTF-8, is
// present with empty text.
std::optional<std::string> txt_value(const std::vector<mdns::TxtProperty>& txt, std::string_view key) {
    for (const auto& property : txt) {
        if (!same_key(property.key, key)) continue;
        if (!property.value || !is_valid_utf8(*property.value)) return std::string();
        return *property.value;
    }
    return std::nullopt;
}

// The address `id` is listed at, if it is listed at another one than `ip`.
std::optional<std::string> other_address(const AppState& state, const std::string& id, const std::string& ip) {
    return state.devices->with([&](const auto& devices) -> std::optional<std::string> {
        auto it = devices.find(id);
        if (it == devices.end() || it->second.ip == ip) return std::nullopt;
        return it->second.ip;
    });
}

// The entries that `device` makes stale: the same name from the same
// address under another id, whose announcement has gone or is the one
// `device` now takes over (`replaced`). That is one computer restarted under
// a new identity; listing both would show it twice.
void forget_previous_identities(std::map<std::string, DeviceInfo>& devices, const DeviceInfo& device,
                                const std::optional<std::string>& replaced) {
    std::erase_if(devices, [&](const auto& entry) {
        const DeviceInfo& old = entry.second;
        return old.id != device.id && old.ip == device.ip && old.name == device.name &&
               (old.announcement_ended || old.id == replaced);
    });
}

void end_announcement(const AppState& state, const std::string& id) {
    state.devices->with([&](auto& devices) {
        auto it = devices.find(id);
        if (it == devices.end()) return;
        it->second.online = false;
        it->second.ping = 0;
        it->second.announcement_ended = true;
    });
}

bool has_instance(const std::map<std::string, std::string>& instances, const std::string& id) {
    return std::any_of(instances.begin(), instances.end(), [&](const auto& entry) { return entry.second == id; });
}

void apply_resolved(const AppHandle& handle, const mdns::ServiceResolved& service, const AddressProbe& still_answers) {
    const AppState& state = handle.state;
    std::string own_id = state.device_id->snapshot();

    auto id = txt_value(service.txt, "id");
    if (!id) return;
    if (service.ipv4.empty()) return;

    DeviceInfo device;
    device.id = *id;
    device.name = txt_value(service.txt, "name").value_or(service.full_name);
    device.initials = device_initials(device.name);
    device.os = txt_value(service.txt, "os").value_or("");
    // Streams (version 3) are announced beside v=2, which version 2 peers
    // need to see as it is.
    device.protocol = txt_value(service.txt, "v") == "2" ? 2 : 1;
    device.streams = device.protocol == 2 && txt_value(service.txt, "stream") == "3";
    device.online = true;
    device.ping = 0;
    device.ip = ipv4_text(service.ipv4.front());
    device.gradient = DEVICE_GRADIENT;

    if (device.id == own_id) return;  // our own announcement, seen through loopback
    // Probed outside the registry's lock: the probe may take its time-out.
    if (auto old_ip = other_address(state, device.id, device.ip); old_ip && still_answers(*old_ip)) return;

    // The id this instance name stood for until now, when another one: a
    // cache-flush announcement replaced its records.
    const auto replaced = state.instances->with([&](const auto& instances) -> std::optional<std::string> {
        auto it = instances.find(service.full_name);
        if (it == instances.end() || it->second == device.id) return std::nullopt;
        return it->second;
    });
    const bool listed = state.devices->with([&](auto& devices) {
        forget_previous_identities(devices, device, replaced);
        if (!devices.count(device.id) && !make_room(devices, device.ip)) return false;
        devices[device.id] = device;
        return true;
    });
    if (!listed) return;
    const bool replaced_gone = state.instances->with([&](auto& instances) {
        instances[service.full_name] = device.id;
        return replaced && !has_instance(instances, *replaced);
    });
    if (replaced_gone) end_announcement(state, *replaced);
    emit_devices_changed(handle);
}

void apply_removed(const AppHandle& handle, const mdns::ServiceRemoved& service) {
    const AppState& state = handle.state;
    // A renamed device says goodbye to its old instance name and lives on
    // under the new one: only the last name gone ends its announcement.
    auto gone = state.instances->with([&](auto& instances) -> std::optional<std::string> {
        auto it = instances.find(service.full_name);
        if (it == instances.end()) return std::nullopt;
        std::string device_id = std::move(it->second);
        instances.erase(it);
        if (has_instance(instances, device_id)) return std::nullopt;
        return device_id;
    });
    if (!gone) return;
    end_announcement(state, *gone);
    emit_devices_changed(handle);
}

}  // namespace

mdns::Announcement device_announcement(const std::string& device_id, const std::string& name, const std::string& os,
                                       mdns::Ipv4 address, int protocol) {
    mdns::Announcement a;
    a.instance_name = name;
    a.host_name = device_id + ".local.";
    a.address = address;
    a.port = TRANSFER_PORT;
    a.txt = {{"id", device_id}, {"name", name}, {"os", os}};
    if (protocol >= 2) a.txt.emplace_back("v", "2");
    if (protocol >= 3) a.txt.emplace_back("stream", "3");
    return a;
}

bool transfer_port_answers(const std::string& ip) {
    auto connection = connect_tcp(ip, TRANSFER_PORT, TAKEOVER_PROBE_TIMEOUT);
    if (!connection) return false;
    connection->shutdown_both();
    connection->close();
    return true;
}

void apply_browse_event(const AppHandle& handle, const mdns::BrowseEvent& event, const AddressProbe& still_answers) {
    if (const auto* resolved = std::get_if<mdns::ServiceResolved>(&event))
        apply_resolved(handle, *resolved, still_answers);
    else if (const auto* removed = std::get_if<mdns::ServiceRemoved>(&event)) apply_removed(handle, *removed);
}

void track_devices(AppHandle handle, std::shared_ptr<mdns::Service> responder) {
    while (auto event = responder->next_event()) apply_browse_event(handle, *event);
}

}  // namespace ondira
