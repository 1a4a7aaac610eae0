// Where receptions keep their partial files: a hidden folder of the receive
// folder that no received path can reach (the placement drops a segment of
// that name), each partial named by the file's whole digest and its size.
// A peer can therefore neither plant bytes that another reception resumes
// from, nor name a file so that its failure deletes someone else's partial.
// A file announced without a digest could never be checked after a resume:
// its partial is private to its reception and never resumed, unless its
// digest follows its data (a stream's large file): that partial is named by
// the sender's proven key, the path and the size, so only that device
// resumes it, and the digest at the end still decides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/keys.h"
#include "transfer/receive/folder.h"

namespace ondira {

inline constexpr const char* PARTIAL_FOLDER = ".ondira-partial";

inline constexpr char NO_ROOM_ERROR[] = "espace disque insuffisant pour recevoir ce fichier";
inline constexpr char PARTIAL_BUSY_ERROR[] = "ce même fichier est déjà en cours de réception";

// "<64 digest digits>-<size>.part"; nothing without a valid digest.
std::optional<std::string> resumable_partial_name(std::string_view digest, std::uint64_t size);
// "late-<64 hex digits>-<size>.part" for a file whose digest follows its
// data: the digits are SHA-256 of "ondira late digest", a zero byte, the
// sender's key, and the path received under (`relative`, '/' between parts).
std::string late_partial_name(const PublicKey& sender, std::string_view relative, std::uint64_t size);
// "nohash-<id>.part", for a file that has no digest.
std::string private_partial_name(std::string_view transfer_id);

// A name earlier versions gave their partial files beside the destination:
// "<name>.<16 hex digits>.part" or "<name>.nohash.part". A received file is
// never given such a name, so only an earlier version's partial has one.
bool looks_like_old_partial(std::string_view file_name);

// Creates (mode 0700) and opens the partial folder of the receive folder
// `root`, without following a link at its name.
Result<FolderHandle> open_partial_folder(const std::filesystem::path& root);

inline constexpr char FOLDER_NOT_WRITABLE_ERROR[] = "impossible d'écrire dans le dossier de réception";

// The receive folder `root` made if need be, and its partial folder opened,
// both checked for writing: what a reception needs before anyone is asked
// to accept it. A folder that refuses writing (its permissions, a read-only
// disk) fails with folder_not_writable and the system's text beside
// FOLDER_NOT_WRITABLE_ERROR; a full disk with no_space.
Result<FolderHandle> open_writable_receive_folder(const std::filesystem::path& root);

// The same looked at without making anything, before anyone is asked: the
// receive folder, or the nearest folder above it that exists, can be
// written; nothing when so.
Status check_receive_folder(const std::filesystem::path& root);
// Bytes free where `root` is or would be made; nothing when unknown.
std::optional<std::uint64_t> free_bytes_near(const std::filesystem::path& root);
// The length of the partial `name` of the receive folder `root`, 0 when
// there is none (a link is not one).
std::uint64_t held_partial_length(const std::filesystem::path& root, const std::string& name);

// The length of the regular file `name` in `folder`; nothing when absent or
// of another kind.
std::optional<std::uint64_t> partial_length(const FolderHandle& folder, const std::string& name);

// Moves an earlier version's partial `old_name` (in the destination's
// folder) to `name` in the partial folder, so a reception started before
// the upgrade resumes; the digest check at the end still decides. Never
// replaces a partial already there. True when it moved.
bool adopt_old_partial(const FolderHandle& destination_folder, const std::string& old_name,
                       const FolderHandle& partials, const std::string& name);

// Bytes the file system holding `folder` can still give to this user.
Result<std::uint64_t> free_bytes(const FolderHandle& folder);

}  // namespace ondira
