#pragma once

#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/ports.h"
#include "platform/socket.h"
#include "store/settings.h"

namespace ondira {

inline constexpr char ANOTHER_INSTANCE_ERROR[] = "Ondira est déjà ouvert sur cet ordinateur";

// Binds the channel's port for the whole process, before anything is
// announced: a second instance on this computer would announce the same
// device and never receive. A port already taken fails with
// ANOTHER_INSTANCE_ERROR (ErrorCode::address_in_use); any other failure
// with the system's reason.
Result<Socket> claim_transfer_port(std::uint16_t port = TRANSFER_PORT);

// The start-up sequence, run once on the main thread before any command is
// served: settings into AppState, device identity, the announced name, then
// the background services, receiving on `listener` (from
// claim_transfer_port). Never fails; what cannot start is logged.
void start_services(const AppHandle& handle, Socket listener);
// The same, binding the port itself and only logging when it cannot.
void start_services(const AppHandle& handle);

// The first steps of start_services alone, for the command-line subcommands
// that start only some services: settings into AppState, the device
// identity; returns the name to announce.
std::string load_identity(const AppHandle& handle);

// For the interoperation tests, called by test builds only: this process
// then starts without its device key, so it speaks and announces channel
// version 1 alone, as an older Ondira does.
void speak_version1_only();
// The same for an instance of the version before streams (version 2, no
// version 3).
void speak_version2_only();

// Announces this device and browses (or only browses) on the local IPv4
// address; false, after its "[net]" line, when discovery cannot start.
bool start_discovery_on_local_address(const AppHandle& handle, const std::string& name, bool announce);

}  // namespace ondira
