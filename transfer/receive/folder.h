// The folder an incoming file lands in, reached from the receive folder
// without following any symbolic link below it (the receive folder itself
// may be a link the user made), and the final move that never replaces
// anything already there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/locked.h"
#include "core/result.h"
#include "platform/files.h"
#include "transfer/disk/disk_steps.h"

namespace ondira {

inline constexpr char FOLDER_RESERVED_ERROR[] = "un fichier en cours de réception porte déjà le nom de ce dossier";

// Creates `root` and its parents as needed (following links: the user chose
// it), then creates and enters each folder of `relative` without following
// links. A folder whose path is reserved by a reception in progress (a file
// of that name is arriving) is neither created nor entered; the check and
// the creation run under the reserved_paths lock, like the choice of names.
Result<FolderHandle> open_receive_subfolder(Locked<std::set<std::string>>& reserved_paths,
                                            const std::filesystem::path& root, const std::filesystem::path& relative);

// Renames `partial_name` to `destination_name` inside `folder` without
// replacing an entry that is there; when the name was taken meanwhile,
// `next_name` gives another (reserved) name to try. Then flushes the folder
// so the new name survives a power cut. Returns the name used.
Result<std::string> move_into_place(const FolderHandle& folder, const std::string& partial_name,
                                    std::string destination_name, const std::function<std::string()>& next_name);
// The same from the folder `partials` into `folder`, both on one file system.
Result<std::string> move_into_place(const FolderHandle& partials, const std::string& partial_name,
                                    const FolderHandle& folder, std::string destination_name,
                                    const std::function<std::string()>& next_name);
// The same rename through `disk`, without the folder's flush: the caller
// owes it (one flush may cover several names moved into one folder).
Result<std::string> rename_into_place(DiskSteps& disk, const FolderHandle& partials, const std::string& partial_name,
                                      const FolderHandle& folder, std::string destination_name,
                                      const std::function<std::string()>& next_name);

// Whether the receive folder `root` already holds `relative` as a regular
// file of `size` bytes whose SHA-256 is `digest_hex` (never without a
// digest). Reads without following a link below `root` and creates nothing.
bool already_holds(const std::filesystem::path& root, const std::filesystem::path& relative, std::uint64_t size,
                   std::string_view digest_hex);
// The same without the digest: `relative` is a regular file of `size` bytes.
bool holds_file_of_size(const std::filesystem::path& root, const std::filesystem::path& relative, std::uint64_t size);

}  // namespace ondira
