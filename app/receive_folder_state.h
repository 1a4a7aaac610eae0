// Whether received files can land in the receive folder, asked by the page
// for its settings row: every batch is refused while they cannot, and the
// user is the one who can mend it.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_state.h"

namespace ondira {

enum class FolderProblem {
    none,          // writable, or missing and made at the first reception
    missing,       // missing, and it cannot be made where it should be
    not_folder,    // something other than a folder has its name
    not_writable,  // a folder this user may not write in (or a read-only disk)
};

struct ReceiveFolderState {
    std::string folder;  // the folder receptions use, as text
    FolderProblem problem = FolderProblem::none;
    std::string detail;  // the system's words, when it gave a reason
};

ReceiveFolderState receive_folder_state(const std::filesystem::path& folder);
// The folder the receiver uses now: the chosen one, else the default.
ReceiveFolderState receive_folder_state(const AppState& state);

// {"folder", "problem": null or "missing", "not_folder", "not_writable",
// "detail"}.
nlohmann::ordered_json to_json(const ReceiveFolderState& state);

}  // namespace ondira
