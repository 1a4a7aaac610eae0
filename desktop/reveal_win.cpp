// Revealing on Windows: explorer with the file selected, or the folder
// opened; started detached, with no standard stream of ours.
#include "desktop/reveal.h"

#include <filesystem>
#include <system_error>

#include "desktop/launch.h"
#include "platform/path_text.h"

namespace ondira {

std::vector<std::string> xdg_open_argv(const std::string& path, bool is_folder) {
    if (is_folder) return {"explorer.exe", path};
    return {"explorer.exe", "/select,", path};
}

Status reveal_path(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path target = path_from_utf8(path);
    if (path.empty() || !std::filesystem::exists(target, ec)) return fail("Fichier ou dossier introuvable");
    const bool folder = std::filesystem::is_directory(target, ec);
    return launch_detached(xdg_open_argv(utf8_from_path(target.lexically_normal().make_preferred()), folder));
}

}  // namespace ondira
