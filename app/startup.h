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

}  // namespace ondira
