#include "transfer/receive/folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "transfer/crypto/sha256.h"

#include "platform/socket.h"

namespace ondira {

namespace {

// Names taken by someone else before our move: try a handful of others.
constexpr int MOVE_ROUNDS = 16;

int open_folder_at(int at, const char* name, int follow) {
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

// Where the file system knows no such rename, a hard link followed by
// removing the old name does the same; where it knows neither, the name is
// checked just before an ordinary rename.
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
        ::unlinkat(from_dir, from, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    struct stat st {};
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Result<FolderHandle> open_receive_subfolder(Locked<std::set<std::string>>& reserved_paths,
                                            const std::filesystem::path& root,
                                            const std::filesystem::path& relative) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    FolderHandle folder(open_folder_at(AT_FDCWD, root.c_str(), 0));
    if (folder.fd() < 0) return fail(os_error_text(errno));
    return reserved_paths.with([&](std::set<std::string>& reserved) -> Result<FolderHandle> {
        std::filesystem::path walked = root;
        for (const auto& segment : relative) {
            walked /= segment;
            if (reserved.count(walked.native()) != 0) return fail(FOLDER_RESERVED_ERROR);
            if (::mkdirat(folder.fd(), segment.c_str(), 0777) != 0 && errno != EEXIST) {
                return fail(os_error_text(errno));
            }
            FolderHandle next(open_folder_at(folder.fd(), segment.c_str(), O_NOFOLLOW));
            if (next.fd() < 0) return fail(os_error_text(errno));
            folder = std::move(next);
        }
        return std::move(folder);
    });
}

Result<std::string> move_into_place(const FolderHandle& folder, const std::string& partial_name,
                                    std::string destination_name,
                                    const std::function<std::string()>& next_name) {
    return move_into_place(folder, partial_name, folder, std::move(destination_name), next_name);
}

Result<std::string> move_into_place(const FolderHandle& partials, const std::string& partial_name,
                                    const FolderHandle& folder, std::string destination_name,
                                    const std::function<std::string()>& next_name) {
    for (int round = 0;; ++round) {
        int err = rename_no_replace(partials.fd(), partial_name.c_str(), folder.fd(),
                                    destination_name.c_str());
        if (err == 0) break;
        if (err != EEXIST || round + 1 == MOVE_ROUNDS) return fail(os_error_text(err));
        destination_name = next_name();
    }
    // The rename is durable only once the folder is; a failure here leaves
    // the file complete under its name, which is all we can still give.
    ::fsync(folder.fd());
    return destination_name;
}

}  // namespace ondira

namespace ondira {

bool already_holds(const std::filesystem::path& root, const std::filesystem::path& relative, std::uint64_t size,
                   std::string_view digest_hex) {
    if (digest_hex.empty() || relative.empty()) return false;
    // The receive folder itself may be a link the user made; nothing below.
    FolderHandle folder(open_folder_at(AT_FDCWD, root.c_str(), 0));
    if (folder.fd() < 0) return false;
    for (const auto& part : relative.parent_path()) {
        FolderHandle inner(open_folder_at(folder.fd(), part.c_str(), O_NOFOLLOW));
        if (inner.fd() < 0) return false;
        folder = std::move(inner);
    }
    int fd;
    do {
        fd = ::openat(folder.fd(), relative.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    FolderHandle file(fd);  // closes it
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size) return false;
    Sha256 digest;
    std::vector<std::uint8_t> piece(1 << 16);
    std::uint64_t left = size;
    while (left > 0) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        digest.update({piece.data(), static_cast<std::size_t>(n)});
        left -= std::min<std::uint64_t>(left, static_cast<std::uint64_t>(n));
    }
    return digest.finish_hex() == digest_hex;
}

}  // namespace ondira
