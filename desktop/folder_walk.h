// Every regular file below a folder, depth first in the order the file system
// lists entries. Links are followed only where they lead to something inside
// the chosen folder: a downloaded tree holding a link to the home folder must
// not send the home folder. Each real folder is walked once, so links that
// point back up the tree (or twice at the same folder) end nowhere.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/picked_file.h"

namespace ondira {

// `relPath` of each file: the root's own name, "/", and the path below the
// root with "/" separators; without the leading name when the root has none
// ("/"). Folders below the root that cannot be listed, and entries whose
// attributes cannot be read (a folder readable but not searchable), add
// nothing; their `relPath`s go to `unreadable` when given. Links that lead
// out of the folder add nothing either: their own `relPath`s go to
// `skipped_links` when given, and each is said on standard error. Whether
// each file found can be opened is the caller's to find out.
std::vector<PickedFile> walk_folder(const std::filesystem::path& root,
                                    std::vector<std::string>* skipped_links = nullptr,
                                    std::vector<std::string>* unreadable = nullptr);

// Says as a diagnostic line (standard error unless redirected) that the link
// at `path` was left out because it leads outside the chosen folder.
void report_link_left_out(const std::filesystem::path& path);

// `files` in name order, as a listing shows a tree: folder by folder, the
// names of one folder in byte order, a folder's contents right where its
// name falls ("a/z" before "a-b" and "ab"). By `relPath`, else by `name`.
std::vector<PickedFile> in_name_order(std::vector<PickedFile> files);

}  // namespace ondira
