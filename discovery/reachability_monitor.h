// Probes every known device's transfer port in rounds and keeps `online` and
// `ping` of the registry current.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/app_handle.h"

namespace ondira {

struct MonitorOptions {
    std::chrono::milliseconds period{10000};
    std::chrono::milliseconds connect_timeout{1500};
    std::uint16_t port = 4455;
};

// One round: probes each device's address once, several addresses at a time,
// applies the results, and emits one "device://changed" when anything
// changed. Returns whether it emitted.
bool probe_round(const AppHandle& handle, const MonitorOptions& options = {});

// Sleeps a period, runs a round, forever.
[[noreturn]] void run_reachability_monitor(AppHandle handle, MonitorOptions options);
// The program's monitor: 10-second rounds, port 4455, 1.5 s connect time-out.
[[noreturn]] void reachability_monitor(AppHandle handle);

}  // namespace ondira
