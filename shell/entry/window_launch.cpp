#include "shell/entry/window_launch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ondira {

namespace fs = std::filesystem;

std::optional<std::string> find_window_executable(const std::string& entry, const std::string& from_bin) {
    const fs::path folder = fs::path(entry).parent_path();
    for (const fs::path& candidate : {folder / WINDOW_EXECUTABLE, (folder / from_bin).lexically_normal()}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

std::string exec_window(char** argv) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "cannot find the program's own file: " + ec.message();
    auto window = find_window_executable(self.string(), ONDIRA_WINDOW_FROM_BIN);
    if (!window)
        return "la fenêtre d'Ondira n'est pas installée (paquet ondira-desktop).\n"
               "Sans fenêtre : « ondira --help » pour les commandes, « ondira --headless » pour le cœur seul.";
    ::execv(window->c_str(), argv);
    return *window + ": " + std::strerror(errno);
}

}  // namespace ondira
