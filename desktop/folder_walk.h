// Every regular file below a folder, depth first in the order the file system
// lists entries, links followed. Each real folder is walked once, so links
// that point back up the tree (or twice at the same folder) end nowhere.
#pragma once

#include <filesystem>
#include <vector>

#include "desktop/picked_file.h"

namespace ondira {

// `relPath` of each file: the root's own name, "/", and the path below the
// root with "/" separators; without the leading name when the root has none
// ("/"). Unlistable folders and unreadable entries add nothing.
std::vector<PickedFile> walk_folder(const std::filesystem::path& root);

}  // namespace ondira
