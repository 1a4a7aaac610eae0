#include "discovery/reachability_monitor.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "store/device_list.h"

namespace ondira {

namespace {

// Connect time in whole milliseconds, or nothing when the device cannot be
// reached. The connection is ended before any data is sent.
std::optional<std::uint32_t> probe(const std::string& ip, const MonitorOptions& options) {
    auto start = std::chrono::steady_clock::now();
    auto connection = connect_tcp(ip, options.port, options.connect_timeout);
    if (!connection) return std::nullopt;
    connection->shutdown_both();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    connection->close();
    auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

// Addresses probed at once. One after the other, a round would last the
// connect time-out for every address that does not answer, and a registry
// full of those would leave the real devices unprobed for minutes.
constexpr std::size_t PROBE_WORKERS = 16;

// Connect times by address, each address probed once however many devices
// share it.
std::vector<std::optional<std::uint32_t>> probe_all(const std::vector<std::string>& addresses,
                                                    const MonitorOptions& options) {
    std::vector<std::optional<std::uint32_t>> rtts(addresses.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < addresses.size();) rtts[i] = probe(addresses[i], options);
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(PROBE_WORKERS, addresses.size());
    for (std::size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers; this thread still probes everything left
        }
    }
    work();
    for (auto& t : helpers) t.join();
    return rtts;
}

}  // namespace

bool probe_round(const AppHandle& handle, const MonitorOptions& options) {
    auto targets = handle.state.devices->with([](const auto& devices) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& [id, device] : devices) pairs.emplace_back(id, device.ip);
        return pairs;
    });

    std::vector<std::string> addresses;
    std::map<std::string, std::size_t> address_index;
    for (const auto& target : targets)
        if (address_index.emplace(target.second, addresses.size()).second) addresses.push_back(target.second);
    const auto rtts = probe_all(addresses, options);

    bool changed = false;
    for (const auto& target : targets) {
        // Named copies, not structured bindings: clang 14 cannot capture those.
        const std::string& id = target.first;
        const std::optional<std::uint32_t>& rtt = rtts[address_index.at(target.second)];
        bool reachable = rtt.has_value();
        // The record may have been replaced by a re-announcement meanwhile;
        // the result applies to whatever is now listed under this id.
        handle.state.devices->with([&](auto& devices) {
            auto it = devices.find(id);
            if (it == devices.end()) return;
            DeviceInfo& device = it->second;
            // Once its announcement has gone, the answer at its address may
            // come from another device (the same computer restarted under a
            // new identity): only a failure still tells about this one.
            const bool online = reachable && !device.announcement_ended;
            if (device.online != online) {
                device.online = online;
                device.ping = online ? *rtt : 0;
                changed = true;
            } else if (online && device.ping != *rtt) {
                device.ping = *rtt;
                changed = true;
            }
        });
    }
    if (changed) emit_devices_changed(handle);
    return changed;
}

void run_reachability_monitor(AppHandle handle, MonitorOptions options) {
    for (;;) {
        std::this_thread::sleep_for(options.period);
        probe_round(handle, options);
    }
}

void reachability_monitor(AppHandle handle) { run_reachability_monitor(std::move(handle), MonitorOptions{}); }

}  // namespace ondira
