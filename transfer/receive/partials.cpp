/*
 * Names partial files, opens the folder that holds them, and finds out beforehand whether a
 * reception could write there and with how much room. Except for private partials, the size is
 * part of the name, so the same digest announced with another size meets another partial. The
 * opening functions create what is absent, while the advance checks look at the nearest existing
 * folder and leave the disk's layout alone. Both writability checks pass their failures through
 * one translator, so they report a refusing folder alike.
 */
#include "transfer/receive/partials.h"

#include <cerrno>
#include <system_error>

#include "platform/socket.h"

#include "transfer/channel/header_limits.h"
#include "transfer/crypto/sha256.h"

namespace ondira {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool ends_with(std::string_view s, std::string_view tail) {
    // The length test comes first: for a shorter s the subtraction would wrap and substr would
    // throw.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string> resumable_partial_name(std::string_view digest, std::uint64_t size) {
    if (digest.empty() || !check_header_digest(digest)) return std::nullopt;
    return std::string(digest) + "-" + std::to_string(size) + ".part";
}

std::string late_partial_name(const PublicKey& sender, std::string_view relative, std::uint64_t size) {
    Sha256 key;
    static constexpr char LABEL[] = "ondira late digest";
    // sizeof counts the terminating zero, so 19 bytes go in: 18 of text and the zero. Changing the
    // label or the order of the parts changes every name, and partials already kept would no
    // longer be found.
    key.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(LABEL), sizeof LABEL));
    key.update(sender);
    key.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(relative.data()), relative.size()));
    return "late-" + key.finish_hex() + "-" + std::to_string(size) + ".part";
}

std::string private_partial_name(std::string_view transfer_id) {
    return "nohash-" + std::string(transfer_id) + ".part";
}

bool looks_like_old_partial(std::string_view file_name) {
    if (!ends_with(file_name, ".part")) return false;
    // Drops the 5 characters of ".part". For "a.txt.0123456789abcdef.part" 22 remain, the dot must
    // be at 22 - 17 = 5, and the 16 characters after it must be hex digits of either case.
    std::string_view rest = file_name.substr(0, file_name.size() - 5);
    if (ends_with(rest, ".nohash")) return true;
    // Earlier versions took the first 16 characters of the digest text.
    if (rest.size() < 17 || rest[rest.size() - 17] != '.') return false;
    for (char c : rest.substr(rest.size() - 16))
        if (!is_hex_digit(c)) return false;
    return true;
}

Result<FolderHandle> open_partial_folder(const std::filesystem::path& root) {
    const FolderHandle folder = TRY(open_folder(root));
    return open_child_folder(folder, PARTIAL_FOLDER, /*create=*/true, /*owner_only=*/true);
}

namespace {

// Its permissions, a read-only disk, or a link or file where the partial
// folder belongs: nothing can be received there until someone mends it.
bool refuses_writing(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == ELOOP || err == ENOTDIR;
}

Error unwritable(Error e) {
    // Other errors, a full disk among them, keep their own code and text.
    if (refuses_writing(e.os_error)) {
        e.code = ErrorCode::folder_not_writable;
        e.detail = os_error_words(e.os_error);
        e.text = std::string(FOLDER_NOT_WRITABLE_ERROR) + " (" + e.text + ")";
    }
    return e;
}

// `root` or the nearest folder above it that exists.
std::filesystem::path nearest_existing(std::filesystem::path path) {
    std::error_code ec;
    // A file system's root has no relative part, so the climb ends even when nothing exists. With
    // only /a present, /a/b/c gives /a/b, then /a.
    while (!std::filesystem::exists(path, ec) && path.has_relative_path() && path != path.parent_path()) {
        path = path.parent_path();
    }
    return path;
}

}  // namespace

Result<FolderHandle> open_writable_receive_folder(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return unwritable(os_failure(ec.value()));
    auto partials = open_partial_folder(root);
    if (!partials) return unwritable(std::move(partials).failure());
    // Existing folders say nothing of their permissions until written to.
    if (Status s = check_writable_folder(root / PARTIAL_FOLDER); !s) return unwritable(std::move(s).failure());
    // The receive folder needs its own test, since its permissions can differ from those of the
    // partial folder inside it.
    if (Status s = check_writable_folder(root); !s) return unwritable(std::move(s).failure());
    return partials;
}

Status check_receive_folder(const std::filesystem::path& root) {
    const std::filesystem::path there = nearest_existing(root);
    if (Status s = check_writable_folder(there); !s) return unwritable(std::move(s).failure());
    std::error_code ec;
    const std::filesystem::path partials = root / PARTIAL_FOLDER;
    // The partial folder can exist only if root does. symlink_status looks at the entry itself, so
    // a link is not taken for a folder, and an absent entry is no failure.
    if (there == root && std::filesystem::is_directory(std::filesystem::symlink_status(partials, ec))) {
        if (Status s = check_writable_folder(partials); !s) return unwritable(std::move(s).failure());
    }
    return {};
}

std::optional<std::uint64_t> free_bytes_near(const std::filesystem::path& root) {
    auto room = free_space_at(nearest_existing(root));
    if (!room) return std::nullopt;
    return *room;
}

std::uint64_t held_partial_length(const std::filesystem::path& root, const std::string& name) {
    auto folder = open_folder(root);
    if (!folder) return 0;
    auto partials = open_child_folder(*folder, PARTIAL_FOLDER, /*create=*/false);
    if (!partials) return 0;
    return child_file_length(*partials, name).value_or(0);
}

std::optional<std::uint64_t> partial_length(const FolderHandle& folder, const std::string& name) {
    return child_file_length(folder, name);
}

bool adopt_old_partial(const FolderHandle& destination_folder, const std::string& old_name,
                       const FolderHandle& partials, const std::string& name) {
    if (!child_file_length(destination_folder, old_name)) return false;
    // A partial already under this name makes the rename fail; the answer is then false and the
    // old file stays where it was.
    return rename_child_no_replace(destination_folder, old_name, partials, name).ok();
}

Result<std::uint64_t> free_bytes(const FolderHandle& folder) { return free_space(folder); }

}  // namespace ondira
