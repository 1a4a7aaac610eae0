/*
 * Looks for the window's executable relative to the entry's own path and puts it in this process's
 * place. Whatever prevents that comes back as text for the caller to print; on Windows that is the
 * only outcome.
 */
#include "shell/entry/window_launch.h"

#include <filesystem>

#include "platform/process.h"

namespace ondira {

namespace fs = std::filesystem;

std::optional<std::string> find_window_executable(const std::string& entry, const std::string& from_bin) {
    const fs::path folder = fs::path(entry).parent_path();
    // The order decides when both exist. For /usr/bin/ondira and "../lib/w" the second is
    // /usr/lib/w, worked out on the text alone without resolving symlinks.
    for (const fs::path& candidate : {folder / WINDOW_EXECUTABLE, (folder / from_bin).lexically_normal()}) {
        if (is_executable(candidate)) return candidate.string();
    }
    return std::nullopt;
}

std::string exec_window(char** argv) {
#ifdef _WIN32
    // The window is not built for Windows yet: the core and the commands are.
    (void)argv;
    return "la fenêtre d'Ondira n'existe pas encore sous Windows.\n"
           "« ondira --help » pour les commandes, « ondira --headless » pour le cœur seul.";
#else
    auto self = own_executable();
    if (!self) return "cannot find the program's own file: " + self.error();
    auto window = find_window_executable(self->string(), ONDIRA_WINDOW_FROM_BIN);
    if (!window)
        return "la fenêtre d'Ondira n'est pas installée (paquet ondira-desktop).\n"
               "Sans fenêtre : « ondira --help » pour les commandes, « ondira --headless » pour le cœur seul.";
    return *window + ": " + replace_process(*window, argv);
#endif
}

}  // namespace ondira
