#pragma once

#include <optional>
#include <string>

#include "core/app_handle.h"
#include "store/settings.h"

namespace ondira {

// The start-up sequence, run once on the main thread before any command is
// served: settings into AppState, device identity, the announced name, then
// the background services. Never fails; what cannot start is logged.
void start_services(const AppHandle& handle);

// The first steps of start_services alone, for the command-line subcommands
// that start only some services: settings into AppState, the device
// identity; returns the name to announce.
std::string load_identity(const AppHandle& handle);

// Announces this device and browses (or only browses) on the local IPv4
// address; false, after its "[net]" line, when discovery cannot start.
bool start_discovery_on_local_address(const AppHandle& handle, const std::string& name,
                                      bool announce);

}  // namespace ondira
