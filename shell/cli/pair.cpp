// `ondira pair`: pairing with one discovered device, the code compared on
// this terminal and on the other device's screen.
#include <chrono>
#include <memory>
#include <thread>

#include "app/startup.h"
#include "platform/console.h"
#include "platform/shown_text.h"
#include "shell/cli/commands.h"
#include "shell/cli/devices.h"
#include "shell/cli/question.h"
#include "shell/cli/shell.h"
#include "shell/cli/status.h"
#include "store/device_list.h"
#include "transfer/pairing/initiator.h"

namespace ondira {

// Browses unannounced until a device matches o.to or the wait runs out, then pairs with it through
// pair_with_device. The shell built first carries the terminal question, so a code to confirm is
// asked here and its answer returned through the same handle. No match and several matches both
// end with CLI_NOT_FOUND, while a failed start or a failed pairing gives CLI_FAILED.
int run_pair(const CliOptions& o, CliRun& run) {
    Console& console = run.console;
    auto terminal = std::make_shared<TerminalQuestion>(STANDARD_INPUT, STANDARD_OUTPUT);
    auto shell = std::make_shared<CliShell>(
        nullptr,
        [terminal](const AcceptQuestion& q) {
            // Only "pair" questions reach the terminal; other kinds are refused unasked. Every
            // answer but Refused counts as Accepted, so the handler never returns AcceptedAndPair.
            return q.kind == "pair" && terminal->ask(without_pairing(q)) != QuestionAnswer::Refused
                       ? QuestionAnswer::Accepted
                       : QuestionAnswer::Refused;
        },
        [terminal](std::uint64_t id) { terminal->withdraw(id); });
    // The handle shares ownership of the shell, and both lambdas hold the terminal by shared_ptr,
    // so neither depends on this function's locals.
    AppHandle handle{shell, AppState{}};
    const std::string name = load_identity(handle);
    if (!start_discovery_on_local_address(handle, name, /*announce=*/false)) {
        console.error("ondira: la découverte n'a pas pu démarrer");
        return CLI_FAILED;
    }
    // Pairing needs the device's record (its id, and whether it speaks the
    // authenticated protocol): an address alone waits for discovery too.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(o.wait_s));
    std::vector<DeviceInfo> found;
    // The lookup comes before the clock check, so even a wait of 0 looks once. The loop ends on
    // the first snapshot with a match, up to 50 ms after the device appears.
    while ((found = devices_named(devices_snapshot(handle.state), o.to)).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (found.empty()) {
        console.error("ondira: appareil introuvable : « " + shown_name(o.to) + " »");
        return CLI_NOT_FOUND;
    }
    if (found.size() > 1) {
        console.error("ondira: « " + shown_name(o.to) +
                      " » désigne plusieurs appareils ; donnez son identifiant ou son adresse");
        return CLI_NOT_FOUND;
    }
    console.line("Association avec « " + shown_name(found.front().name) +
                 " » : comparez le code affiché sur les deux écrans.");
    // Exactly one match is left here, so front() is valid and the id is unambiguous.
    auto paired = pair_with_device(handle, found.front().id);
    if (!paired) {
        console.error("ondira: " + paired.error());
        return CLI_FAILED;
    }
    console.line("Associé à « " + shown_name(paired->name) + " » (empreinte " + paired->fingerprint + ").");
    return CLI_OK;
}

}  // namespace ondira
