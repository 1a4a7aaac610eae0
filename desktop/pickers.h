// What the three picker commands answer, given what the user chose in the
// shell's dialog (the dialogs themselves belong to the shell).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/result.h"
#include "desktop/picked_file.h"

namespace ondira {

// One PickedFile per chosen regular file, in the dialog's order; items that
// are not local paths or not regular files are left out.
std::vector<PickedFile> files_from_choice(const ChosenPaths& chosen);

// The failure text of a folder pick whose folder holds no file; the page
// recognises it by this text.
inline constexpr std::string_view EMPTY_FOLDER_ERROR = "Le dossier choisi ne contient aucun fichier";

// Every file inside the chosen folder; empty when cancelled. A choice that is
// not a local path, or a folder without any file, is an error.
Result<std::vector<PickedFile>> folder_from_choice(const ChosenPaths& chosen);

// The chosen folder as text; nothing when cancelled, when the choice is not a
// local path, or when the path is not valid UTF-8 (replacing its bytes would
// name another folder, which the receiver would then create and fill).
std::optional<std::string> receive_folder_from_choice(const ChosenPaths& chosen);

// The same for paths dropped on the window: files as they are, folders
// expanded like a folder pick.
std::vector<PickedFile> files_from_drop(const std::vector<std::string>& paths);

}  // namespace ondira
