/*
 * Turns the paths a user chose or dropped into the files to send, or into a folder to receive in.
 * Files go through describe_file and folders through walk_folder, so what those two leave out is
 * missing here too.
 */
#include "desktop/pickers.h"

#include <system_error>

#include "desktop/folder_walk.h"
#include "platform/path_text.h"
#include "platform/utf8.h"

namespace ondira {

namespace {

// With the error code a missing or unreadable path does not throw but counts as no folder;
// files_from_drop then hands it to describe_file, which leaves it out.
bool is_folder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path_from_utf8(path), ec);
}

}  // namespace

std::vector<PickedFile> files_from_choice(const ChosenPaths& chosen) {
    std::vector<PickedFile> files;
    for (const auto& path : chosen) {
        if (!path) continue;
        if (auto file = describe_file(*path)) files.push_back(std::move(*file));
    }
    return files;
}

Result<std::vector<PickedFile>> folder_from_choice(const ChosenPaths& chosen) {
    // Must come before front(), which needs an element.
    if (chosen.empty()) return std::vector<PickedFile>{};
    if (!chosen.front()) return fail("Le dossier choisi n'a pas de chemin local");
    auto files = walk_folder(*chosen.front());
    // An empty answer already means a cancelled dialog; a folder with nothing
    // to send must be told apart so the user hears why nothing happens.
    if (files.empty()) return fail(std::string(EMPTY_FOLDER_ERROR));
    return files;
}

std::optional<std::string> receive_folder_from_choice(const ChosenPaths& chosen) {
    if (chosen.empty() || !chosen.front()) return std::nullopt;
    if (!is_valid_utf8(*chosen.front())) {
        report_unrepresentable_path(*chosen.front());
        return std::nullopt;
    }
    return *chosen.front();
}

std::vector<PickedFile> files_from_drop(const std::vector<std::string>& paths) {
    std::vector<PickedFile> files;
    for (const std::string& path : paths) {
        // describe_file answers nothing for a folder, so folders are sorted out first. An empty
        // one adds nothing and is no error here.
        if (is_folder(path)) {
            for (PickedFile& f : walk_folder(path)) files.push_back(std::move(f));
        } else if (auto file = describe_file(path)) {
            files.push_back(std::move(*file));
        }
    }
    return files;
}

}  // namespace ondira
