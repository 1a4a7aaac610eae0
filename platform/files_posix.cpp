/*
 * Carries out file and folder work with Linux system calls. Children are reached by name relative
 * to their folder's open descriptor, so renaming that folder meanwhile does not lead the work
 * elsewhere. Opened descriptors pass into owning handles or streams that close them, and failures
 * turn errno into a result at once, before another call can change it. The streams made here are
 * unbuffered, which lets calls on the descriptor beneath them see all bytes written so far.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket.h"

namespace ondira {

namespace {

// `at` is a folder descriptor, or AT_FDCWD for an ordinary path. O_CLOEXEC is set in the opening
// call itself, so a program started by another thread cannot inherit the descriptor in between.
// `mode` matters only with O_CREAT.
int open_retried(int at, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(at, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::string c_error_text(int err) { return os_error_text(err); }

bool FileDescriptor::close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    // Forgotten before closing, whatever the outcome: Linux frees the number even when close
    // reports an error, and a second close could hit a file another thread has just opened.
    fd_ = -1;
    return ::close(fd) == 0;
}

FolderHandle::~FolderHandle() {
    if (native_ >= 0) ::close(native_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& o) noexcept {
    if (this != &o) {
        if (native_ >= 0) ::close(native_);
        native_ = o.native_;
        path_ = std::move(o.path_);
        o.native_ = NONE;
    }
    return *this;
}

Result<FolderHandle> open_folder(const std::filesystem::path& path) {
    const int fd = open_retried(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return os_failure(errno);
    return FolderHandle(fd, path);
}

Result<FolderHandle> open_child_folder(const FolderHandle& parent, const std::string& name, bool create,
                                       bool owner_only) {
    constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    // Opened first, made only when missing: making a folder locks its
    // parent even when the name is there already, and a stream opens the
    // same folders for every file while its files are renamed into them.
    int fd = open_retried(parent.native(), name.c_str(), FLAGS);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST means someone else made the name after the first open. The second open then
        // decides, and still refuses a link or a plain file there.
        if (::mkdirat(parent.native(), name.c_str(), owner_only ? 0700 : 0777) != 0 && errno != EEXIST)
            return os_failure(errno);
        fd = open_retried(parent.native(), name.c_str(), FLAGS);
    }
    if (fd < 0) return os_failure(errno);
    return FolderHandle(fd, parent.path() / name);
}

Result<FileHandle> open_child_file(const FolderHandle& folder, const std::string& name, bool create) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no other end; it is taken off
    // again once the file is known to be regular.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT | O_EXCL : 0);
    const int fd = open_retried(folder.native(), name.c_str(), flags, 0666);
    if (fd < 0) return os_failure(errno);
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        err = errno;
    }
    std::FILE* f = err == 0 ? ::fdopen(fd, "r+b") : nullptr;
    if (f == nullptr) {
        // Until fdopen succeeds the descriptor has no owner, so it is closed by hand, and the
        // error is saved first because close may overwrite errno.
        if (err == 0) err = errno != 0 ? errno : EIO;
        ::close(fd);
        return os_failure(err);
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    return FileHandle(f);
}

std::optional<std::uint64_t> child_file_length(const FolderHandle& folder, const std::string& name) {
    struct stat st {};
    // Asks by name without opening, so a pipe cannot block here and no read permission on the file
    // is needed.
    if (::fstatat(folder.native(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// renameat2 with RENAME_NOREPLACE. Where the file system knows no such
// rename, a hard link followed by removing the old name does the same; where
// it knows neither, the name is checked just before an ordinary rename.
Status rename_child_no_replace(const FolderHandle& from, const std::string& from_name, const FolderHandle& to,
                               const std::string& to_name) {
    const int from_dir = from.native();
    const int to_dir = to.native();
    if (::renameat2(from_dir, from_name.c_str(), to_dir, to_name.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Only these two errors mean that the no-replace rename itself is unsupported. Others, EEXIST
    // for a taken name among them, are the real answer and end the attempt.
    if (errno != EINVAL && errno != ENOSYS) return os_failure(errno);
    // linkat fails with EEXIST when the target name is taken, so nothing is replaced. The old name
    // goes only after the new one exists, so the file has a name throughout.
    if (::linkat(from_dir, from_name.c_str(), to_dir, to_name.c_str(), 0) == 0) {
        ::unlinkat(from_dir, from_name.c_str(), 0);
        return {};
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return os_failure(errno);
    struct stat st {};
    // Not following links makes a dangling link count as a taken name too.
    if (::fstatat(to_dir, to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return os_failure(EEXIST);
    if (::renameat(from_dir, from_name.c_str(), to_dir, to_name.c_str()) != 0) return os_failure(errno);
    return {};
}

void remove_child(const FolderHandle& folder, const std::string& name) { ::unlinkat(folder.native(), name.c_str(), 0); }

Result<std::uint64_t> free_space(const FolderHandle& folder) {
    struct statvfs st {};
    if (::fstatvfs(folder.native(), &st) != 0) return os_failure(errno);
    // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
    // blocks of 4096 bytes give 4096000. Both sides are widened before multiplying so that the
    // product is made in 64 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

void sync_folder(const FolderHandle& folder) {
    if (folder.valid()) ::fsync(folder.native());
}

void sync_folder(const std::filesystem::path& folder) {
    // A folder can be opened only for reading, yet fsync on that descriptor still writes out its
    // entries.
    FileDescriptor dir(open_retried(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.valid()) ::fsync(dir.get());
}

Result<FileHandle> open_for_reading(const std::filesystem::path& path) {
    // The error number travels beside the handle: building the error text
    // may allocate, and nothing promises that leaves errno alone.
    errno = 0;
    // The "e" asks glibc for close-on-exec, as open_retried does for the other opens.
    FileHandle file(std::fopen(path.c_str(), "rbe"));
    if (!file) return os_failure(errno != 0 ? errno : EIO);
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

Result<FileDescriptor> create_exclusive(const std::filesystem::path& path, bool owner_only) {
    // With O_EXCL a link at that name fails as well, even a dangling one. The process umask may
    // narrow the mode further.
    FileDescriptor fd(open_retried(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL, owner_only ? 0600 : 0666));
    if (!fd.valid()) return os_failure(errno);
    return fd;
}

Result<FileDescriptor> open_read_only(const std::filesystem::path& path) {
    FileDescriptor fd(open_retried(AT_FDCWD, path.c_str(), O_RDONLY));
    if (!fd.valid()) return os_failure(errno);
    return fd;
}

Result<std::size_t> read_descriptor(int fd, void* buf, std::size_t len) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, len);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return os_failure(errno);  // includes EISDIR
    }
}

Status write_descriptor(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // A short write moves on by what was taken: of 10 bytes with 4 written, the next call gets the
    // remaining 6. Empty input makes no call and succeeds.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Status sync_descriptor(int fd) {
    if (::fsync(fd) != 0) return os_failure(errno);
    return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Someone opening `to` meanwhile gets either the old file or the new one, never a mix. Both
    // paths must be on one file system, otherwise rename fails with EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0) return os_failure(errno);
    return {};
}

void remove_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

bool is_readable(const std::filesystem::path& path) { return ::access(path.c_str(), R_OK) == 0; }

Status check_writable_folder(const std::filesystem::path& path) {
    // Changing a folder's entries takes both write and search permission, hence the two bits.
    if (::access(path.c_str(), W_OK | X_OK) != 0) return os_failure(errno);
    return {};
}

Result<std::uint64_t> free_space_at(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return os_failure(errno);
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

Status seek_to(std::FILE* f, std::uint64_t offset) {
    if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return os_failure(errno);
    return {};
}

Result<std::uint64_t> file_length(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return os_failure(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

Status truncate_to(std::FILE* f, std::uint64_t length) {
    // A length beyond the present end grows the file with zero bytes. The stream's position stays
    // where it was.
    if (::ftruncate(::fileno(f), static_cast<off_t>(length)) != 0) return os_failure(errno);
    return {};
}

Status sync_file(std::FILE* f) {
    // fsync knows nothing of bytes held in a stdio buffer, so this relies on the stream being
    // unbuffered.
    if (::fsync(::fileno(f)) != 0) return os_failure(errno);
    return {};
}

int descriptor_of(std::FILE* f) { return ::fileno(f); }

int start_write_back(int fd, std::uint64_t offset, std::uint64_t length) {
    // Only starts writing dirty pages that are not on their way yet. It makes nothing durable by
    // itself: neither the file's metadata nor the disk's own cache is flushed.
    return ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE) == 0
               ? 0
               : errno;
}

int finish_write_back(int fd, std::uint64_t offset, std::uint64_t length) {
    // The flags act in order: wait for writes already under way, start any pages dirtied since,
    // then wait for those too.
    return ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0
               ? 0
               : errno;
}

// Unlike the range calls above, fdatasync also writes the metadata needed to read the data back,
// such as a changed length.
int flush_file_data(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

}  // namespace ondira
