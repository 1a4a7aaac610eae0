#include "shell/window/presence.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/environment.h"
#include "platform/local_channel.h"
#include "shell/window/main_thread.h"

namespace ondira {

namespace {

using namespace std::chrono_literals;

constexpr char PRESENCE_SOCKET[] = "window.socket";
constexpr char PRESENT_REQUEST[] = "present\n";
constexpr char PRESENTED_ANSWER[] = "presented\n";

// Beside the settings, so one user's windows find each other and nobody
// else's (each user has their own folder).
std::optional<std::filesystem::path> presence_folder() {
    auto data = app_data_folder();
    if (!data) return std::nullopt;
    return *data / "run";
}

}  // namespace

void answer_presence_requests(GtkWindow* window) {
    auto folder = presence_folder();
    if (!folder) return;
    auto listener = LocalListener::open(*folder, PRESENCE_SOCKET);
    if (!listener) {
        std::fprintf(stderr, "ondira: a second start will not bring this window forward: %s\n",
                     listener.error().c_str());
        return;
    }
    // Requests in a burst present the window once: at most one presentation
    // waits for the main thread at any time.
    static std::atomic<bool> pending{false};
    std::thread([window, listener = std::move(*listener)]() mutable {
        const LocalRequestLimits limits{sizeof PRESENT_REQUEST, 1000ms};
        for (;;) {
            Status served = listener.serve_one(limits, [window](std::string_view request) -> std::string {
                if (request != PRESENT_REQUEST) return {};
                if (!pending.exchange(true)) {
                    post_to_main_thread([window] {
                        pending = false;
                        gtk_window_deiconify(window);
                        gtk_window_present(window);
                    });
                }
                return PRESENTED_ANSWER;
            });
            // Out of descriptors, say: wait rather than spin.
            if (!served) std::this_thread::sleep_for(100ms);
        }
    }).detach();
}

bool ask_running_window_forward() {
    auto folder = presence_folder();
    if (!folder) return false;
    auto answer = ask_local(*folder, PRESENCE_SOCKET, PRESENT_REQUEST, sizeof PRESENTED_ANSWER, 2000ms);
    return answer && *answer == PRESENTED_ANSWER;
}

}  // namespace ondira
