/*
 * Reaches a received file's folder one handle at a time, gives a finished partial its final name,
 * and recognises a file that is already there. Each level is opened from the handle of the level
 * above, so a walk stays in the folder it entered even if the path changes meanwhile. The lookup
 * half creates nothing and answers no on any failure; it compares lengths first, so contents are
 * read only when the size already fits.
 */
#include "transfer/receive/folder.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/path_text.h"
#include "transfer/crypto/sha256.h"
#include "transfer/disk/file_handle.h"

namespace ondira {

namespace {

// Names taken by someone else before our move: try a handful of others.
constexpr int MOVE_ROUNDS = 16;

}  // namespace

Result<FolderHandle> open_receive_subfolder(Locked<std::set<std::string>>& reserved_paths,
                                            const std::filesystem::path& root, const std::filesystem::path& relative) {
    std::error_code ec;
    // An error here is not examined: the open that follows fails if the folder is unusable, and
    // its failure is the one reported.
    std::filesystem::create_directories(root, ec);
    auto opened = open_folder(root);
    if (!opened) return fail(opened.failure());
    FolderHandle folder = std::move(*opened);
    // Held for the whole walk, so no reservation can slip in between looking a level up and
    // creating it. For root /r and relative a/b the paths looked up are /r/a, then /r/a/b; folders
    // made before a refused level stay on disk.
    return reserved_paths.with([&](std::set<std::string>& reserved) -> Result<FolderHandle> {
        std::filesystem::path walked = root;
        for (const auto& segment : relative) {
            walked /= segment;
            if (reserved.count(utf8_from_path(walked)) != 0) return fail(FOLDER_RESERVED_ERROR);
            auto next = open_child_folder(folder, utf8_from_path(segment), /*create=*/true);
            if (!next) return fail(next.failure());
            folder = std::move(*next);
        }
        // folder is captured by reference, so a plain return would not move it.
        return std::move(folder);
    });
}

Result<std::string> move_into_place(const FolderHandle& folder, const std::string& partial_name,
                                    std::string destination_name, const std::function<std::string()>& next_name) {
    return move_into_place(folder, partial_name, folder, std::move(destination_name), next_name);
}

Result<std::string> move_into_place(const FolderHandle& partials, const std::string& partial_name,
                                    const FolderHandle& folder, std::string destination_name,
                                    const std::function<std::string()>& next_name) {
    const std::string placed = TRY(
        rename_into_place(system_disk_steps(), partials, partial_name, folder, std::move(destination_name), next_name));
    // The rename is durable only once the folder is; a failure here leaves
    // the file complete under its name, which is all we can still give.
    sync_folder(folder);
    return placed;
}

Result<std::string> rename_into_place(DiskSteps& disk, const FolderHandle& partials, const std::string& partial_name,
                                      const FolderHandle& folder, std::string destination_name,
                                      const std::function<std::string()>& next_name) {
    for (int round = 0;; ++round) {
        Status moved = disk.rename(partials, partial_name, folder, destination_name);
        if (moved) break;
        // Only a taken name earns another round. Round 15 is the last of the 16: its failure is
        // returned, after 15 calls of next_name.
        if (moved.error_code() != ErrorCode::already_exists || round + 1 == MOVE_ROUNDS) return fail(moved.failure());
        destination_name = next_name();
    }
    return destination_name;
}

}  // namespace ondira

namespace ondira {

namespace {

// The folder holding `relative` when it holds it as a regular file of
// `size` bytes.
std::optional<FolderHandle> folder_holding(const std::filesystem::path& root, const std::filesystem::path& relative,
                                           std::uint64_t size) {
    if (relative.empty()) return std::nullopt;
    // The receive folder itself may be a link the user made; nothing below.
    auto folder = open_folder(root);
    if (!folder) return std::nullopt;
    for (const auto& part : relative.parent_path()) {
        auto inner = open_child_folder(*folder, utf8_from_path(part), /*create=*/false);
        if (!inner) return std::nullopt;
        *folder = std::move(*inner);
    }
    // An absent length differs from every size, so a missing file ends here too, even when size is
    // 0.
    if (child_file_length(*folder, utf8_from_path(relative.filename())) != size) return std::nullopt;
    return std::move(*folder);
}

}  // namespace

bool holds_file_of_size(const std::filesystem::path& root, const std::filesystem::path& relative, std::uint64_t size) {
    return folder_holding(root, relative, size).has_value();
}

bool already_holds(const std::filesystem::path& root, const std::filesystem::path& relative, std::uint64_t size,
                   std::string_view digest_hex) {
    if (digest_hex.empty()) return false;
    auto folder = folder_holding(root, relative, size);
    if (!folder) return false;
    const std::string name = utf8_from_path(relative.filename());
    auto file = open_child_file(*folder, name, /*create=*/false);
    if (!file) return false;
    Sha256 digest;
    std::vector<std::uint8_t> piece(1 << 16);
    std::uint64_t left = size;
    while (left > 0) {
        auto n = read_piece(file->get(), piece.data(), piece.size());
        // A read that fails or ends early, as when the file shrank after its length was taken,
        // counts as not held.
        if (!n || *n == 0) return false;
        digest.update({piece.data(), *n});
        // A file that grew can give more than is left; taking the smaller value keeps the unsigned
        // count from wrapping. With full reads, 70000 bytes go as 65536, then 4464.
        left -= std::min<std::uint64_t>(left, *n);
    }
    return digest.finish_hex() == digest_hex;
}

}  // namespace ondira
