// `ondira receive`: this device announced and listening, each batch asked
// once on the terminal (or accepted with --yes), every received file
// printed.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/startup.h"
#include "core/device_registry.h"
#include "desktop/firewall.h"
#include "platform/console.h"
#include "platform/detached_thread.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/shown_text.h"
#include "platform/socket.h"
#include "shell/cli/commands.h"
#include "shell/cli/failures.h"
#include "shell/cli/progress.h"
#include "shell/cli/question.h"
#include "shell/cli/shell.h"
#include "shell/cli/status.h"
#include "transfer/pairing/offer.h"
#include "transfer/progress/progress.h"
#include "transfer/questions/prompt.h"
#include "transfer/receive/partials.h"
#include "transfer/receive/receiver.h"

namespace ondira {

namespace {

namespace fs = std::filesystem;

// --retry: the first wait for a port held by another Ondira, and the
// longest, each wait doubling the last.
constexpr std::chrono::seconds PORT_RETRY_FIRST{5};
constexpr std::chrono::seconds PORT_RETRY_LONGEST{300};

struct Reception {
    std::string name;
    std::string path;
    std::string from;
    std::uint64_t size = 0;
};

// A batch as its question described it, and how far it has come.
struct Batch {
    std::uint64_t count = 1;
    std::uint64_t completed = 0;
    std::uint64_t bytes = 0;  // of the files completed
    std::string sender;       // as sender_text says it
};

// Who sent a batch, for the journal of a service as much as for a person:
// the name it proved or announces, its address, what its key proved. Every
// text in it is the peer's choice, shown cleaned.
std::string sender_text(const AcceptQuestion& q, const AppState& state) {
    std::string announced;
    for (const DeviceInfo& d : devices_snapshot(state))
        if (d.ip == q.peer && !d.name.empty()) announced = d.name;
    std::string proved = "non vérifié";
    if (q.trust == "trusted") proved = "appareil de confiance « " + shown_name(q.trusted_name) + " »";
    if (q.trust == "warning") proved = "se présente comme « " + shown_name(q.trusted_name) + " » sans le prouver";
    return (announced.empty() ? "" : "« " + shown_name(announced) + " » ") + shown_name(q.peer) + " (" + proved + ")";
}

// One line per accepted batch: who, how many files and bytes, who accepted
// it, where it goes.
std::string accepted_batch_line(const AcceptQuestion& q, const std::string& sender, bool by_yes,
                                const std::string& folder) {
    std::string what = q.count < 2 ? "1 fichier, " + format_size_short(q.size)
                       : q.total   ? std::to_string(q.count) + " fichiers, " + format_size_short(*q.total)
                                   : std::to_string(q.count) + " fichiers (taille totale non annoncée)";
    return std::string("lot accepté ") + (by_yes ? "par --yes" : "sur le terminal") + " : " + what + ", de " + sender +
           ", dans " + folder;
}

struct ReceiveState {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Reception> receptions;  // by transfer id, while running
    std::map<std::string, Batch> batches;         // by sender address, the latest accepted
    std::optional<int> ended;                     // --once: the status to end with
};

}  // namespace

int run_receive(const CliOptions& o, CliRun& run) {
    Console& console = run.console;
    std::optional<std::string> folder;
    if (o.dir) {
        std::error_code ec;
        fs::path dir = fs::absolute(path_from_utf8(*o.dir), ec);
        if (ec || (fs::exists(dir, ec) && !fs::is_directory(dir, ec))) {
            console.error("ondira: « " + *o.dir + " » n'est pas un dossier");
            return CLI_USAGE;
        }
        folder = utf8_from_path(dir.lexically_normal());
    }

    auto state = std::make_shared<ReceiveState>();
    auto terminal = std::make_shared<TerminalQuestion>(STANDARD_INPUT, STANDARD_OUTPUT);
    const bool can_ask = is_terminal(STANDARD_INPUT);

    std::string shown_folder = folder ? *folder : std::string();
    auto on_event = [state, &console, once = o.once, &shown_folder](std::string_view name,
                                                                    const nlohmann::ordered_json& p) {
        const std::string id = p.value("id", "");
        std::unique_lock lock(state->mutex);
        if (name == EVENT_INCOMING) {
            // The name (and the path made of it) is the sender's choice.
            state->receptions[id] = Reception{shown_name(p.value("name", "")), shown_name(p.value("path", "")),
                                              p.value("from", ""), p.value("size", std::uint64_t{0})};
            return;
        }
        if (name != EVENT_PROGRESS) return;
        auto it = state->receptions.find(id);
        if (it == state->receptions.end()) return;
        const Reception r = it->second;
        const std::string status = p.value("status", "");
        Batch& batch = state->batches[r.from];
        if (status == STATUS_TRANSFERRING) {
            ProgressView view{
                r.name,
                static_cast<std::size_t>(batch.completed + 1),
                static_cast<std::size_t>(batch.count),
                static_cast<std::uint64_t>(p.value("progress", 0.0) / 100.0 * static_cast<double>(r.size)),
                r.size,
                p.value("speed", 0.0)};
            lock.unlock();
            console.progress(format_progress_line(view, console.width() - 1));
            return;
        }
        state->receptions.erase(it);
        const std::string into = shown_folder;
        std::string batch_done;
        if (status == STATUS_COMPLETED) {
            ++batch.completed;
            batch.bytes += r.size;
            if (batch.completed == batch.count && !batch.sender.empty())
                batch_done = "lot reçu : " + std::to_string(batch.completed) + " fichier" +
                             (batch.completed > 1 ? "s, " : ", ") + format_size_short(batch.bytes) + ", de " +
                             batch.sender + ", dans " + into;
            if (once && batch.completed >= batch.count) state->ended = CLI_OK;
        }
        lock.unlock();
        if (status == STATUS_COMPLETED) {
            console.line("reçu : " + r.path);
            if (!batch_done.empty()) console.line(batch_done);
        } else {
            console.error(reception_failure_line(p.value("reason", ""), r.name, into));
        }
        state->changed.notify_all();
    };

    AppState app_state;
    auto ask = [state, terminal, &console, can_ask, yes = o.yes, once = o.once, app_state,
                &shown_folder](const AcceptQuestion& q) {
        // Comparing codes takes a person: --yes never answers it.
        if (q.kind == "pair") {
            if (!can_ask) {
                console.error("association refusée avec " + q.peer + " (pas de terminal pour comparer le code)");
                return QuestionAnswer::Refused;
            }
            console.clear_progress();
            const bool confirmed = terminal->ask(without_pairing(q)) != QuestionAnswer::Refused;
            console.line(confirmed ? "code confirmé : association avec « " + shown_name(q.name) + " »"
                                   : "association refusée avec " + q.peer);
            return confirmed ? QuestionAnswer::Accepted : QuestionAnswer::Refused;
        }
        QuestionAnswer given = yes ? QuestionAnswer::Accepted : QuestionAnswer::Refused;
        // A sender that claims a paired device's id without its key is the
        // one --yes must not let in: it may be anyone on the network.
        const bool pretender = q.trust == "warning";
        if (yes && pretender) {
            given = QuestionAnswer::Refused;
            console.error("refusé : lot de " + q.peer + ", qui se présente comme « " + q.trusted_name +
                          " », un appareil de confiance, sans le prouver (--yes n'accepte jamais un tel envoi)");
        } else if (!yes && !can_ask) {
            console.error("refusé : lot de " + q.peer + " (pas de terminal pour demander ; --yes accepte)");
        } else if (!yes) {
            console.clear_progress();
            given = terminal->ask(q);
        }
        const std::string sender = given != QuestionAnswer::Refused ? sender_text(q, app_state) : std::string();
        std::lock_guard lock(state->mutex);
        if (given != QuestionAnswer::Refused) {
            state->batches[q.peer] = Batch{q.count, 0, 0, sender};
            console.line(accepted_batch_line(q, sender, yes, shown_folder));
            if (given == QuestionAnswer::AcceptedAndPair)
                console.line("association demandée avec " + q.peer + " : comparez le code sur les deux écrans");
        } else {
            if ((yes && !pretender) || (!yes && can_ask)) console.line("refusé : lot de " + q.peer);
            if (once && !state->ended) state->ended = CLI_REFUSED;
        }
        state->changed.notify_all();
        return given;
    };

    auto shell = std::make_shared<CliShell>(on_event, ask, [terminal](std::uint64_t id) { terminal->withdraw(id); });
    AppHandle handle{shell, app_state};

    const std::string name = load_identity(handle);
    // After load_identity, which clears the folder's leftover temporaries:
    // the script's own temporary would be one of them.
    start_detached(provision_firewall);
    if (folder) handle.state.receive_folder->set(*folder);
    // Every batch comes through the question above, --yes or not: it is
    // where a batch's count is learnt.
    handle.state.auto_accept->set(false);

    auto listener = claim_transfer_port();
    if (!listener && listener.error_code() == ErrorCode::address_in_use && o.retry) {
        // A service started while the window is open: one line, then quiet
        // tries, further and further apart, until the window closes.
        console.error("ondira: " + listener.error() + " ; nouvel essai dans " +
                      std::to_string(PORT_RETRY_FIRST.count()) + " s, puis de plus en plus espacés");
        for (auto delay = PORT_RETRY_FIRST; !listener && listener.error_code() == ErrorCode::address_in_use;
             delay = std::min(delay * 2, PORT_RETRY_LONGEST)) {
            std::this_thread::sleep_for(delay);
            listener = claim_transfer_port();
        }
        if (listener) console.line("ondira: le port " + std::to_string(TRANSFER_PORT) + " est libre, réception");
    }
    if (!listener) {
        if (listener.error_code() == ErrorCode::address_in_use)
            console.error(std::string("ondira: ") + ANOTHER_INSTANCE_ERROR);
        else
            console.error("ondira: impossible d'écouter sur le port " + std::to_string(TRANSFER_PORT) + " : " +
                          listener.error());
        return CLI_FAILED;
    }
    std::thread([handle, socket = std::make_shared<Socket>(std::move(*listener))]() mutable {
        serve_listener(handle, std::move(*socket));
    }).detach();
    start_discovery_on_local_address(handle, name, /*announce=*/true);

    std::optional<std::string> where = handle.state.receive_folder->snapshot();
    if (!where) where = utf8_from_path(default_receive_folder());
    {
        std::lock_guard lock(state->mutex);
        shown_folder = *where;
    }
    console.line("En attente d'envois sous le nom « " + name + " », dans " + *where + " (Ctrl-C pour arrêter)");
    // Said now rather than at the first file: every batch would be refused.
    if (Status writable = check_receive_folder(path_from_utf8(*where)); !writable) {
        console.error("attention : impossible d'écrire dans " + *where +
                      (writable.failure().detail.empty() ? std::string() : " (" + writable.failure().detail + ")") +
                      " ; les envois seront refusés tant qu'il en est ainsi");
    }
    run.on_interrupt([&console, terminal] {
        if (terminal->asking()) console.line("");  // off the question's line
        console.error("Réception arrêtée.");
    });

    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->ended.has_value(); });
    const int ended = *state->ended;
    lock.unlock();
    // A pairing the user asked for in the last question ends (within its
    // own time limit) before --once does.
    while (pairing_with_sender_runs()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The verdict is the user's, but the connection still has to say it: a
    // stream's refusal is an answer written after the question returns, and
    // leaving before it is written would read to the sender as a lost
    // connection (and so be retried). A few seconds at most.
    const auto connections_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (handle.state.active_connections->load() > 0 && std::chrono::steady_clock::now() < connections_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ended;
}

}  // namespace ondira
