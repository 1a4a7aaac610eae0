// `ondira trusted`: the paired devices, and removing one.
#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "platform/shown_text.h"
#include "shell/cli/commands.h"
#include "shell/cli/devices.h"
#include "shell/cli/status.h"
#include "store/trusted_devices.h"

namespace ondira {

namespace {

// "2026-12-15 22:10" in local time; "—" for no date.
std::string date_text(std::uint64_t ms) {
    // Zero is caught here because it would otherwise be formatted as the epoch, a date in 1970.
    if (ms == 0) return "—";
    // Integer division drops the milliseconds: 1999 becomes second 1.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
#ifdef _WIN32
    // Windows takes the destination first and returns zero on success; the POSIX call below takes
    // the source first and returns null on failure.
    if (::localtime_s(&local, &seconds) != 0) return "—";
#else
    if (::localtime_r(&seconds, &local) == nullptr) return "—";
#endif
    // A four-digit year gives 16 characters plus the terminator, so 32 leaves room.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    return buf;
}

}  // namespace

// Removes one device when an id or name was given, otherwise lists them all. Removal is checked
// first, so `json` has no effect on it, and each path that removes nothing returns CLI_NOT_FOUND.
int run_trusted(const CliOptions& o, CliRun& run) {
    if (o.remove_id) {
        // By id, or by the name it was paired under; a name that several
        // carry removes nothing, so that the wrong key is never forgotten.
        const std::vector<TrustedDevice> named = trusted_devices_named(load_trusted_devices(), *o.remove_id);
        if (named.empty()) {
            run.console.error("ondira: aucun appareil de confiance n'a le nom ou l'identifiant « " +
                              shown_name(*o.remove_id) + " »");
            return CLI_NOT_FOUND;
        }
        if (named.size() > 1) {
            std::string message = "ondira: « " + shown_name(*o.remove_id) +
                                  " » désigne plusieurs appareils de confiance ; rien n'est retiré, donnez son "
                                  "identifiant :";
            // The shared name cannot tell these entries apart, so each is shown with its id and
            // fingerprint.
            for (const TrustedDevice& d : named)
                message += "\n  " + shown_name(d.name) + "  " + shown_name(d.id) + "  " + d.fingerprint;
            run.console.error(message);
            return CLI_NOT_FOUND;
        }
        // Removal goes by the id of the single match, since what the user typed may have been a
        // name.
        if (!remove_trusted_device(named.front().id)) {
            run.console.error("ondira: aucun appareil de confiance n'a l'identifiant « " +
                              shown_name(named.front().id) + " »");
            return CLI_NOT_FOUND;
        }
        run.console.line("Retiré des appareils de confiance : « " + shown_name(named.front().name) + " » (" +
                         shown_name(named.front().id) + ")");
        return CLI_OK;
    }
    const std::vector<TrustedDevice> devices = load_trusted_devices();
    // Handled before the empty check below, so that a script gets the array `[]` rather than a
    // sentence when nothing is paired.
    if (o.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const TrustedDevice& d : devices) list.push_back(trusted_device_record(d));
        // Invalid UTF-8 in a record is replaced, where the default handler would throw. Escaping
        // comes last, on the finished JSON text.
        run.console.line(escape_hidden_in_json(list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)));
        return CLI_OK;
    }
    if (devices.empty()) {
        run.console.line("Aucun appareil enregistré.");
        return CLI_OK;
    }
    for (const TrustedDevice& d : devices) {
        // The name and the id are what the device said when it paired.
        run.console.line(shown_name(d.name) + "\n  identifiant : " + shown_name(d.id) + "\n  empreinte : " +
                         d.fingerprint + "\n  associé le " + date_text(d.paired) + ", vu le " + date_text(d.last_seen));
    }
    return CLI_OK;
}

}  // namespace ondira
