// The window executable, started by the `ondira` entry in its own place: the
// only program that loads GTK and WebKitGTK.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/command_bridge.h"
#include "app/startup.h"
#include "core/exit_hooks.h"
#include "platform/termination.h"
#include "shell/window/presence.h"
#include "shell/window/shell.h"

namespace ondira {
namespace {

// The value after `option`, if given.
std::optional<std::string> option_value(int argc, char** argv, const char* option) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return std::string(argv[i + 1]);
    return std::nullopt;
}

// Started from a desktop menu nobody reads standard error: the reason also
// goes in a box.
[[noreturn]] void refuse_to_start(const std::string& reason) {
    std::fprintf(stderr, "ondira: %s\n", reason.c_str());
    // The button in French, as every text of the window, not GTK's own.
    GtkWidget* box =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", reason.c_str());
    gtk_dialog_add_button(GTK_DIALOG(box), "Fermer", GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(box), "Ondira");
    gtk_dialog_run(GTK_DIALOG(box));
    ::_exit(1);
}

// The setup hook (start-up sequence) runs on the main thread before the page
// loads; closing the window ends the process the same way SIGTERM does,
// goodbyes included.
int run_window(int argc, char** argv) {
    install_termination();
    // Serving the page from a folder is for the test suites only.
    auto test_folder = option_value(argc, argv, "--test-page-dir");
#ifndef ONDIRA_TEST_BUILD
    if (test_folder) die("--test-page-dir is available in test builds only");
#endif
    // GTK takes the launcher's id out of the environment as it starts.
    const char* launch_id = std::getenv("DESKTOP_STARTUP_ID");
    const std::string startup_id = launch_id ? launch_id : "";
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        die(std::string("cannot open display ") + (display ? display : "(DISPLAY is not set)"));
    }
    auto listener = claim_transfer_port();
    if (!listener) {
        // This user's window holds the port: it comes forward instead. A
        // core, a receiver or another user's window answers nothing here.
        if (listener.error_code() == ErrorCode::address_in_use && ask_running_window_forward(startup_id)) ::_exit(0);
        refuse_to_start(listener.error());
    }
    std::optional<LocalListener> second_starts = listen_for_second_starts();
    PageSource page;
    if (test_folder) page.test_folder = *test_folder;
    auto shell = std::make_shared<WindowShell>(page);
    if (second_starts) shell->answer_presence_requests(std::move(*second_starts));
    static const CommandTable table = build_command_table();
    static const AppHandle handle{shell, AppState{}};
    start_services(handle, std::move(*listener));
    shell->open(table, handle);
    gtk_main();
    run_exit_hooks();
    ::_exit(0);
}

}  // namespace
}  // namespace ondira

int main(int argc, char** argv) {
    try {
        return ondira::run_window(argc, argv);
    } catch (const std::exception& e) {
        ondira::die(e.what());
    }
}
