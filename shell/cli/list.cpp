// `ondira list`: what browsing finds within --wait seconds, each device's
// port probed once for its round-trip time.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "app/startup.h"
#include "discovery/reachability_monitor.h"
#include "platform/shown_text.h"
#include "shell/cli/commands.h"
#include "shell/cli/devices.h"
#include "shell/cli/shell.h"
#include "shell/cli/status.h"
#include "store/device_list.h"

namespace ondira {

// Browses without announcing this machine, waits out the full wait_s, runs one probe round and
// only then takes the snapshot that is printed. That one snapshot feeds either the JSON output or
// the table. An empty result still ends with CLI_OK; only discovery that cannot start gives
// CLI_FAILED.
int run_list(const CliOptions& o, CliRun& run) {
    AppHandle handle{std::make_shared<CliShell>(nullptr), AppState{}};
    const std::string name = load_identity(handle);
    if (!start_discovery_on_local_address(handle, name, /*announce=*/false)) {
        run.console.error("ondira: la découverte n'a pas pu démarrer");
        return CLI_FAILED;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(o.wait_s));
    (void)probe_round(handle);

    std::vector<DeviceInfo> devices = devices_snapshot(handle.state);
    if (o.json) {
        // The replace handler turns invalid UTF-8 into U+FFFD, where dump would otherwise throw.
        run.console.line(escape_hidden_in_json(
            devices_to_json(devices).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)));
        return CLI_OK;
    }
    // JSON has already returned, so a script never gets this sentence in place of an empty list.
    if (devices.empty()) {
        run.console.line("Aucun appareil trouvé.");
        return CLI_OK;
    }
    // Stable, so devices sharing a name keep their snapshot order.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const DeviceInfo& a, const DeviceInfo& b) { return a.name < b.name; });
    std::string table = device_table(devices);
    table.pop_back();  // the console adds the line break
    run.console.line(table);
    return CLI_OK;
}

}  // namespace ondira
