#include "app/receive_folder_state.h"

#include "platform/path_text.h"
#include "platform/socket.h"
#include "transfer/receive/connection_steps.h"
#include "transfer/receive/partials.h"

namespace ondira {

namespace {

const char* problem_name(FolderProblem problem) {
    switch (problem) {
        case FolderProblem::none: return nullptr;
        case FolderProblem::missing: return "missing";
        case FolderProblem::not_folder: return "not_folder";
        case FolderProblem::not_writable: return "not_writable";
    }
    return nullptr;
}

}  // namespace

ReceiveFolderState receive_folder_state(const std::filesystem::path& folder) {
    ReceiveFolderState state;
    state.folder = utf8_from_path(folder);
    std::error_code ec;
    // Through a link: a link to a folder is where the files go.
    const std::filesystem::file_status kind = std::filesystem::status(folder, ec);
    if (std::filesystem::exists(kind) && !std::filesystem::is_directory(kind)) {
        state.problem = FolderProblem::not_folder;
        return state;
    }
    const Status writable = check_receive_folder(folder);
    if (writable) return state;
    // Missing and not to be made; or there, or not even to be looked at
    // (a folder above it shut), and not to be written.
    state.problem =
        kind.type() == std::filesystem::file_type::not_found ? FolderProblem::missing : FolderProblem::not_writable;
    const Error& why = writable.failure();
    state.detail = !why.detail.empty() ? why.detail : why.os_error != 0 ? os_error_words(why.os_error) : std::string();
    return state;
}

ReceiveFolderState receive_folder_state(const AppState& state) {
    return receive_folder_state(receive_folder_of(state));
}

nlohmann::ordered_json to_json(const ReceiveFolderState& state) {
    nlohmann::ordered_json out{{"folder", state.folder}};
    const char* problem = problem_name(state.problem);
    out["problem"] = problem ? nlohmann::ordered_json(problem) : nlohmann::ordered_json(nullptr);
    out["detail"] = state.detail;
    return out;
}

}  // namespace ondira
