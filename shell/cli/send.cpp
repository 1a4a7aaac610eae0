// `ondira send`: one batch (one session, its count) to one device, one file
// after the other through the engine's own sending worker.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/startup.h"
#include "desktop/folder_walk.h"
#include "desktop/picked_file.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "platform/shown_text.h"
#include "shell/cli/commands.h"
#include "shell/cli/devices.h"
#include "shell/cli/failures.h"
#include "shell/cli/progress.h"
#include "shell/cli/shell.h"
#include "shell/cli/status.h"
#include "store/device_list.h"
#include "store/trusted_devices.h"
#include "transfer/channel/header.h"
#include "transfer/progress/progress.h"
#include "transfer/questions/prompt.h"
#include "transfer/send/address_pin.h"
#include "transfer/send/sender.h"
#include "transfer/send/speed_limit.h"
#include "transfer/send/stream_sender.h"

namespace ondira {

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// Once a name first matches, answers from other devices of the same name
// may still be on their way; this long is given to them.
constexpr std::chrono::milliseconds SAME_NAME_GRACE{500};
constexpr std::chrono::milliseconds REGISTRY_POLL{50};
// How long a send to a bare address waits to learn what is announced there.
constexpr std::chrono::milliseconds ADDRESS_WAIT{1500};

constexpr char NOTHING_TO_SEND[] = "rien à envoyer : les dossiers donnés sont vides";
constexpr char NOTHING_READABLE[] = "rien à envoyer : aucun fichier à envoyer dans les dossiers donnés";

struct BatchFile {
    std::string path;
    std::optional<std::string> rel_path;
    std::string shown;  // as the peer will see it
    std::uint64_t size = 0;
    // An empty folder (`rel_path`), made on the other side by a stream.
    bool folder = false;
};

// The empty folders under `root` (itself included), named as the files of
// the walk are, in name order; links are not followed.
std::vector<BatchFile> empty_folders_of(const fs::path& root) {
    std::vector<BatchFile> out;
    const std::string top = utf8_from_path(root.filename());
    auto add = [&](const std::string& rel) { out.push_back({utf8_from_path(root), rel, rel, 0, true}); };
    std::error_code ec;
    if (fs::is_empty(root, ec) && !ec) add(top);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
        std::error_code empty;
        if (fs::is_empty(it->path(), empty) && !empty)
            add(top + "/" + utf8_generic_from_path(it->path().lexically_relative(root)));
    }
    std::sort(out.begin(), out.end(), [](const BatchFile& a, const BatchFile& b) { return a.rel_path < b.rel_path; });
    return out;
}

// What the arguments name: the files to send, folders walked, and what
// inside the folders was left out: what could not be read (as a copy of a
// tree would), and links that lead outside the folder (which would send
// what the user never chose). Each is said.
struct Batch {
    std::vector<BatchFile> files;
    std::vector<std::string> skipped;  // one line each
};

std::string skipped_line(const std::string& rel, const std::string& why) {
    return "ignoré : « " + shown_name(rel) + " » n'est pas lisible" + why;
}

// The error is one line: a path given on the command line that is missing or
// unreadable stops everything, since it is what the user asked for.
Result<Batch> batch_of(const std::vector<std::string>& paths) {
    Batch batch;
    for (const std::string& text : paths) {
        const fs::path path = path_from_utf8(text);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec || !fs::exists(status)) return fail("« " + text + " » introuvable");
        if (fs::is_directory(status)) {
            const fs::path root = fs::absolute(path, ec);
            if (fs::directory_iterator listed(root, ec); ec)
                return fail("« " + text + " » n'est pas lisible (" + ec.message() + ")");
            std::vector<std::string> unreadable;
            std::vector<std::string> links;
            // In name order, so the progress line goes through the folder as a listing does.
            for (const PickedFile& f : in_name_order(walk_folder(root, &links, &unreadable))) {
                const std::string rel = f.relPath.value_or(f.name);
                if (auto opened = open_read_only(path_from_utf8(f.path)); !opened) {
                    batch.skipped.push_back(skipped_line(rel, system_words(opened.failure())));
                    continue;
                }
                batch.files.push_back({f.path, f.relPath, rel, f.size});
            }
            std::sort(unreadable.begin(), unreadable.end());
            for (const std::string& rel : unreadable) batch.skipped.push_back(skipped_line(rel, ""));
            std::sort(links.begin(), links.end());
            for (const std::string& rel : links)
                batch.skipped.push_back("ignoré : « " + shown_name(rel) + " » est un lien qui mène hors du dossier");
            for (BatchFile& folder : empty_folders_of(root.has_filename() ? root : root.parent_path()))
                batch.files.push_back(std::move(folder));
            continue;
        }
        if (!fs::is_regular_file(status)) return fail("« " + text + " » n'est ni un fichier ni un dossier");
        if (auto opened = open_read_only(path); !opened)
            return fail("« " + text + " » n'est pas lisible" + system_words(opened.failure()));
        auto described = describe_file(path);
        if (!described) return fail("« " + text + " » n'est pas lisible");
        batch.files.push_back({text, std::nullopt, announced_name(path), described->size});
    }
    return batch;
}

struct Target {
    std::string host;
    std::string label;
    // A discovered device: its id (a paired one's key is then required) and
    // the channel version it announced. None for a bare address.
    std::string device_id;
    int protocol = 1;
    bool streams = false;
};

// Announced texts, every one of them.
std::string listed(const DeviceInfo& d) {
    return "  " + shown_name(d.name) + "  " + shown_name(d.ip) + "  " + shown_name(d.id);
}

// A bare address, and the versions announced there: version 1 unless every
// device announced at that address (listed within a short wait) speaks more.
Target announced_at(const AppHandle& handle, const CliOptions& o) {
    const auto deadline =
        steady_clock::now() +
        std::min<steady_clock::duration>(
            ADDRESS_WAIT, std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(o.wait_s)));
    std::vector<DeviceInfo> there;
    while (there.empty() && steady_clock::now() < deadline) {
        for (const DeviceInfo& d : devices_snapshot(handle.state))
            if (d.online && d.ip == o.to) there.push_back(d);
        if (there.empty()) std::this_thread::sleep_for(REGISTRY_POLL);
    }
    Target target{o.to, o.to, {}, 1, false};
    if (there.empty()) return target;
    target.protocol = 2;
    target.streams = true;
    for (const DeviceInfo& d : there) {
        target.protocol = std::min(target.protocol, d.protocol);
        target.streams = target.streams && d.streams;
    }
    target.streams = target.streams && target.protocol >= 2;
    return target;
}

// The device `--to` names, waiting for discovery up to `wait_s`; the error
// is the whole message, status included.
std::variant<Target, std::pair<int, std::string>> find_target(const AppHandle& handle, const CliOptions& o) {
    const std::string name = load_identity(handle);
    const bool address = is_ipv4_text(o.to);
    // An address is enough to connect; discovery tells whether a paired
    // device is announced there, and which versions it speaks (a stream
    // only toward an announcement that says so).
    start_discovery_on_local_address(handle, name, /*announce=*/false);
    if (address && load_trusted_devices().empty()) return announced_at(handle, o);

    const auto deadline = steady_clock::now() +
                          std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(o.wait_s));
    std::optional<steady_clock::time_point> decide_at;
    std::vector<DeviceInfo> found;
    const std::vector<TrustedDevice> trusted = address ? std::vector<TrustedDevice>{} : load_trusted_devices();
    bool names_paired = false;
    for (;;) {
        const auto now = steady_clock::now();
        const std::vector<DeviceInfo> devices = devices_snapshot(handle.state);
        found = devices_named(devices, o.to);
        // A paired device's name pins its id (and so its key); an id given
        // as such still names that device.
        const bool by_id = !found.empty() && found.front().id == o.to;
        if (auto paired = paired_devices_named(devices, trusted, o.to); paired && !by_id) {
            names_paired = true;
            found = std::move(*paired);
        }
        if (!found.empty() && !decide_at) decide_at = std::min(deadline, now + SAME_NAME_GRACE);
        if ((decide_at && now >= *decide_at) || now >= deadline) break;
        std::this_thread::sleep_for(REGISTRY_POLL);
    }
    // Whatever announced itself there (or nothing): the address decides.
    if (address) return announced_at(handle, o);
    if (found.empty()) {
        std::string waited = std::to_string(static_cast<long long>(o.wait_s + 0.5));
        if (names_paired)
            return std::pair<int, std::string>{
                CLI_NOT_FOUND, "ondira: « " + shown_name(o.to) +
                                   " » est un appareil de confiance qui ne s'annonce pas " + "(rien après " + waited +
                                   " s) : rien n'a été envoyé, ni à un autre appareil du même nom"};
        return std::pair<int, std::string>{
            CLI_NOT_FOUND, "ondira: appareil introuvable : « " + shown_name(o.to) + " » (rien après " + waited + " s)"};
    }
    if (found.size() > 1) {
        std::string message = "ondira: « " + shown_name(o.to) +
                              " » désigne plusieurs appareils ; donnez son identifiant ou son adresse :";
        for (const DeviceInfo& d : found) message += "\n" + listed(d);
        return std::pair<int, std::string>{CLI_NOT_FOUND, message};
    }
    return Target{found.front().ip, shown_name(found.front().name), found.front().id, found.front().protocol,
                  found.front().streams};
}

// What the progress events of the file under way change on the line. The
// files of a batch travel one after the other; whichever one's data moves
// is the one the line shows.
struct SendProgress {
    std::mutex mutex;
    std::map<std::string, std::size_t> index_of;  // id -> place in the batch
    std::vector<BatchFile> files;
    ProgressView view;
    std::uint64_t done_before = 0;  // bytes of the files already sent
    std::string peer;               // as the phase names it
};

}  // namespace

int run_send(const CliOptions& o, CliRun& run) {
    auto named = batch_of(o.paths);
    if (!named) {
        run.console.error("ondira: " + named.error());
        return CLI_USAGE;
    }
    std::vector<BatchFile>& batch = named->files;
    // Before the progress line, so that each stays on the screen.
    for (const std::string& line : named->skipped) run.console.error(line);
    if (std::none_of(batch.begin(), batch.end(), [](const BatchFile& f) { return !f.folder; })) {
        run.console.error(std::string("ondira: ") + (named->skipped.empty() ? NOTHING_TO_SEND : NOTHING_READABLE));
        return CLI_USAGE;
    }

    auto progress = std::make_shared<SendProgress>();
    Console& console = run.console;
    auto shell =
        std::make_shared<CliShell>([progress, &console](std::string_view name, const nlohmann::ordered_json& payload) {
            if (name != EVENT_PROGRESS || payload.value("status", "") != STATUS_TRANSFERRING) return;
            std::string line;
            {
                std::lock_guard lock(progress->mutex);
                auto it = progress->index_of.find(payload.value("id", ""));
                if (it == progress->index_of.end()) return;
                const BatchFile& file = progress->files[it->second];
                progress->view.name = file.shown;
                progress->view.index = it->second + 1;
                const std::string phase = payload.value("phase", "");
                if (phase == PHASE_HASHING) {
                    progress->view.phase = hashing_text(payload.value("phaseProgress", 0.0));
                } else if (phase == PHASE_WAITING) {
                    progress->view.phase = waiting_text(progress->peer);
                } else {
                    progress->view.phase.clear();
                    const double percent = payload.value("progress", 0.0);
                    progress->view.done = progress->done_before +
                                          static_cast<std::uint64_t>(percent / 100.0 * static_cast<double>(file.size));
                    progress->view.speed = payload.value("speed", 0.0);
                }
                line = format_progress_line(progress->view, console.width() - 1);
            }
            console.progress(line);
        });
    AppHandle handle{shell, AppState{}};

    auto found = find_target(handle, o);
    if (auto* failure = std::get_if<std::pair<int, std::string>>(&found)) {
        console.error(failure->second);
        return failure->first;
    }
    const Target target = std::get<Target>(found);
    // Only a stream makes empty folders on the other side, and only beside
    // files: the count the receiver is told is the files'.
    if (!target.streams) std::erase_if(batch, [](const BatchFile& f) { return f.folder; });
    const std::size_t file_count = static_cast<std::size_t>(
        std::count_if(batch.begin(), batch.end(), [](const BatchFile& f) { return !f.folder; }));
    if (file_count == 0) {
        console.error(std::string("ondira: ") + NOTHING_TO_SEND);
        return CLI_USAGE;
    }
    {
        std::lock_guard lock(progress->mutex);
        progress->peer = target.label;
    }
    // After the settings' own limit, which finding the target has applied;
    // settings.json keeps its value.
    if (o.limit_mbits) send_rate_limiter().set_limit_mbits(*o.limit_mbits);

    std::uint64_t total = 0;
    for (const BatchFile& f : batch) total += f.size;
    const std::string session = new_uuid_v4();
    // Read once: every file of the batch meets the same device.
    const std::optional<TrustedDevice> pinned =
        target.device_id.empty() ? trusted_device_at(target.host, handle.state) : std::nullopt;

    // The process ends right after this and the connection with it: the
    // receiver keeps the partial file, exactly as after a cancellation.
    run.on_interrupt([&console] {
        console.error("Envoi annulé : l'appareil garde les fichiers partiels, un nouvel envoi reprendra.");
    });

    const auto started = steady_clock::now();
    std::vector<SendRequest> requests;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const BatchFile& file = batch[i];
        SendRequest request;
        request.id = new_uuid_v4();
        request.path = file.path;
        request.rel_path = file.rel_path;
        request.session = session;
        request.count = file_count;
        // The batch's size: the question shows it, and one answer covers it.
        request.total = total;
        request.device_id = target.device_id;
        request.peer_protocol = target.protocol;
        request.peer_streams = target.streams;
        request.folder = file.folder;
        if (pinned) pin_send(request, *pinned);
        progress->index_of[request.id] = i;
        requests.push_back(std::move(request));
    }
    std::string first_line;
    {
        std::lock_guard lock(progress->mutex);
        progress->files = batch;
        progress->view = ProgressView{batch.front().shown, 1, batch.size(), 0, total, 0};
        first_line = format_progress_line(progress->view, console.width() - 1);
    }
    console.progress(first_line);

    // Each file's end, as it comes (a stream keeps going past a failed
    // file): the line moves on, a failure is said once per file and a
    // refusal once, and without a terminal each file sent gets its line.
    std::optional<CliFailure> first_failure;
    auto ended = [&](const SendRequest& request, const Status& outcome) {
        std::lock_guard lock(progress->mutex);
        const BatchFile& file = progress->files[progress->index_of[request.id]];
        if (!outcome) {
            const CliFailure failure = send_failure(outcome.failure(), target.label, file.shown);
            if (!first_failure || outcome.error_code() != ErrorCode::refused) console.error(failure.message);
            if (!first_failure) first_failure = failure;
            return;
        }
        progress->done_before += file.size;
        if (!console.is_terminal() && !file.folder) console.line(format_finished_line("envoyé", file.shown, file.size));
    };
    (void)send_batch(handle, std::move(requests), target.host, TRANSFER_PORT, ended);
    if (first_failure) return first_failure->status;
    if (console.is_terminal()) {
        const std::string count =
            file_count == 1 ? "1 fichier envoyé" : std::to_string(file_count) + " fichiers envoyés";
        console.line(count + " à " + target.label + " (" + format_size_short(total) + ") " +
                     format_duration_and_speed(total, steady_clock::now() - started));
    }
    if (!named->skipped.empty()) {
        const std::size_t n = named->skipped.size();
        console.error("ondira: " +
                      (n == 1 ? std::string("1 élément n'a pas été envoyé")
                              : std::to_string(n) + " éléments n'ont pas été envoyés") +
                      " (voir plus haut)");
        return CLI_SKIPPED;
    }
    return CLI_OK;
}

}  // namespace ondira
