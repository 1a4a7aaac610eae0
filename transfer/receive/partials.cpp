#include "transfer/receive/partials.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/socket.h"
#include "transfer/channel/header_limits.h"

namespace ondira {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string> resumable_partial_name(std::string_view digest, std::uint64_t size) {
    if (digest.empty() || !check_header_digest(digest)) return std::nullopt;
    return std::string(digest) + "-" + std::to_string(size) + ".part";
}

std::string private_partial_name(std::string_view transfer_id) {
    return "nohash-" + std::string(transfer_id) + ".part";
}

bool looks_like_old_partial(std::string_view file_name) {
    if (!ends_with(file_name, ".part")) return false;
    std::string_view rest = file_name.substr(0, file_name.size() - 5);
    if (ends_with(rest, ".nohash")) return true;
    // Earlier versions took the first 16 characters of the digest text.
    if (rest.size() < 17 || rest[rest.size() - 17] != '.') return false;
    for (char c : rest.substr(rest.size() - 16))
        if (!is_hex_digit(c)) return false;
    return true;
}

Result<FolderHandle> open_partial_folder(const std::filesystem::path& root) {
    if (::mkdir((root / PARTIAL_FOLDER).c_str(), 0700) != 0 && errno != EEXIST) {
        return os_failure(errno);
    }
    int fd;
    do {
        fd = ::open((root / PARTIAL_FOLDER).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_failure(errno);
    return FolderHandle(fd);
}

namespace {

// Its permissions, a read-only disk, or a link or file where the partial
// folder belongs: nothing can be received there until someone mends it.
bool refuses_writing(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == ELOOP || err == ENOTDIR;
}

Error unwritable(int err) {
    Error e = os_failure(err);
    if (refuses_writing(err)) {
        e.code = ErrorCode::folder_not_writable;
        e.detail = os_error_words(err);
        e.text = std::string(FOLDER_NOT_WRITABLE_ERROR) + " (" + e.text + ")";
    }
    return e;
}

}  // namespace

Result<FolderHandle> open_writable_receive_folder(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return unwritable(ec.value());
    auto partials = open_partial_folder(root);
    if (!partials) {
        if (partials.failure().os_error != 0) return unwritable(partials.failure().os_error);
        return partials;
    }
    // Existing folders say nothing of their permissions until written to.
    if (::faccessat(partials->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) return unwritable(errno);
    if (::access(root.c_str(), W_OK | X_OK) != 0) return unwritable(errno);
    return partials;
}

namespace {

// `root` or the nearest folder above it that exists.
std::filesystem::path nearest_existing(std::filesystem::path path) {
    std::error_code ec;
    while (!std::filesystem::exists(path, ec) && path.has_relative_path() && path != path.parent_path()) {
        path = path.parent_path();
    }
    return path;
}

}  // namespace

Status check_receive_folder(const std::filesystem::path& root) {
    const std::filesystem::path there = nearest_existing(root);
    if (::access(there.c_str(), W_OK | X_OK) != 0) return unwritable(errno);
    if (there == root) {
        const std::filesystem::path partials = root / PARTIAL_FOLDER;
        struct stat st {};
        if (::lstat(partials.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(partials.c_str(), W_OK | X_OK) != 0)
            return unwritable(errno);
    }
    return {};
}

std::optional<std::uint64_t> free_bytes_near(const std::filesystem::path& root) {
    struct statvfs st {};
    if (::statvfs(nearest_existing(root).c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::uint64_t held_partial_length(const std::filesystem::path& root, const std::string& name) {
    struct stat st {};
    if (::lstat((root / PARTIAL_FOLDER / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::uint64_t> partial_length(const FolderHandle& folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool adopt_old_partial(const FolderHandle& destination_folder, const std::string& old_name,
                       const FolderHandle& partials, const std::string& name) {
    struct stat st {};
    if (::fstatat(destination_folder.fd(), old_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return false;
    }
    return rename_no_replace(destination_folder.fd(), old_name.c_str(), partials.fd(), name.c_str()) == 0;
}

Result<std::uint64_t> free_bytes(const FolderHandle& folder) {
    struct statvfs st {};
    if (::fstatvfs(folder.fd(), &st) != 0) return os_failure(errno);
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace ondira
