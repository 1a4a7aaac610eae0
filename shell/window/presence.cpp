#include "shell/window/presence.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/environment.h"
#include "platform/local_channel.h"
#include "shell/window/main_thread.h"

namespace ondira {

namespace {

using namespace std::chrono_literals;

constexpr char PRESENCE_SOCKET[] = "window.socket";
// "present", then optionally a space and the launcher's startup
// notification id, then a line break.
constexpr std::string_view PRESENT_REQUEST = "present";
constexpr char PRESENTED_ANSWER[] = "presented\n";
// Launchers make ids of a few dozen characters.
constexpr std::size_t MAX_STARTUP_ID = 200;

// Beside the settings, so one user's windows find each other and nobody
// else's (each user has their own folder).
std::optional<std::filesystem::path> presence_folder() {
    auto data = app_data_folder();
    if (!data) return std::nullopt;
    return *data / "run";
}

bool is_startup_id(std::string_view id) {
    if (id.empty() || id.size() > MAX_STARTUP_ID) return false;
    for (char c : id)
        if (c <= ' ' || c > '~') return false;
    return true;
}

}  // namespace

std::optional<std::string> startup_id_of_request(std::string_view request) {
    if (request.empty() || request.back() != '\n') return std::nullopt;
    request.remove_suffix(1);
    if (request == PRESENT_REQUEST) return std::string();
    if (request.substr(0, PRESENT_REQUEST.size() + 1) != std::string(PRESENT_REQUEST) + " ") return std::nullopt;
    const std::string_view id = request.substr(PRESENT_REQUEST.size() + 1);
    if (!is_startup_id(id)) return std::nullopt;
    return std::string(id);
}

std::optional<LocalListener> listen_for_second_starts() {
    auto folder = presence_folder();
    if (!folder) return std::nullopt;
    auto listener = LocalListener::open(*folder, PRESENCE_SOCKET);
    if (!listener) {
        std::fprintf(stderr, "ondira: a second start will not bring this window forward: %s\n",
                     listener.error().c_str());
        return std::nullopt;
    }
    return std::move(*listener);
}

void answer_presence_requests(GtkWindow* window, LocalListener listener) {
    // Requests in a burst present the window once: at most one presentation
    // waits for the main thread at any time, with the newest startup id.
    struct Pending {
        std::mutex mutex;
        bool posted = false;
        std::string startup_id;
    };
    static Pending pending;
    std::thread([window, listener = std::move(listener)]() mutable {
        const LocalRequestLimits limits{PRESENT_REQUEST.size() + 1 + MAX_STARTUP_ID + 1, 1000ms};
        for (;;) {
            Status served = listener.serve_one(limits, [window](std::string_view request) -> std::string {
                std::optional<std::string> startup_id = startup_id_of_request(request);
                if (!startup_id) return {};
                std::lock_guard lock(pending.mutex);
                pending.startup_id = std::move(*startup_id);
                if (pending.posted) return PRESENTED_ANSWER;
                pending.posted = true;
                post_to_main_thread([window] {
                    std::string id;
                    {
                        std::lock_guard taken(pending.mutex);
                        pending.posted = false;
                        id = std::move(pending.startup_id);
                    }
                    gtk_window_deiconify(window);
                    // The launcher's id carries the time of the user's click,
                    // which lets the window manager give this window the
                    // focus, and ends the launcher's busy cursor.
                    if (!id.empty()) gtk_window_set_startup_id(window, id.c_str());
                    gtk_window_present(window);
                });
                return PRESENTED_ANSWER;
            });
            // Out of descriptors, say: wait rather than spin.
            if (!served) std::this_thread::sleep_for(100ms);
        }
    }).detach();
}

bool ask_running_window_forward(const std::string& startup_id) {
    auto folder = presence_folder();
    if (!folder) return false;
    std::string request(PRESENT_REQUEST);
    if (is_startup_id(startup_id)) request += " " + startup_id;
    request += "\n";
    // Two starts at once (a double click): the one that took the port may
    // not be listening yet. Anyone else holding the port costs this wait
    // before the box.
    const auto deadline = std::chrono::steady_clock::now() + 1000ms;
    for (;;) {
        auto answer = ask_local(*folder, PRESENCE_SOCKET, request, sizeof PRESENTED_ANSWER, 2000ms);
        if (answer) return *answer == PRESENTED_ANSWER;
        if (answer.error_code() != ErrorCode::not_found || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace ondira
