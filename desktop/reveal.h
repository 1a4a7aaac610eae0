// Showing a path in the user's file manager: a folder opened, a file shown
// selected in its folder.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace ondira {

// "Fichier ou dossier introuvable" when nothing is at `path` (links
// followed); the system's text when the file manager cannot be started.
// Returns without waiting for the file manager.
Status reveal_path(const std::string& path);

// The argument vector used when the desktop's file-manager service cannot
// select a file: the folder itself, or the folder holding the file.
std::vector<std::string> xdg_open_argv(const std::string& path, bool is_folder);

}  // namespace ondira
