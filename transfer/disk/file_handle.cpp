#include "transfer/disk/file_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sys/stat.h>

#include "platform/socket.h"

namespace ondira {

namespace {

// A full disk is told apart by its code: a reception reports it as such.
Error disk_error(int err) {
    return fail(err == ENOSPC || err == EDQUOT ? ErrorCode::no_space : ErrorCode::unspecified, os_error_text(err), err);
}

}  // namespace

namespace {

// The error number travels beside the handle: building the error text may
// allocate, and nothing promises that leaves errno alone.
struct Opened {
    FileHandle file;
    int error = 0;
};

Opened open_unbuffered(const std::filesystem::path& path, const char* mode) {
    errno = 0;
    Opened o{FileHandle(std::fopen(path.c_str(), mode)), 0};
    if (!o.file) {
        o.error = errno != 0 ? errno : EIO;
        return o;
    }
    std::setvbuf(o.file.get(), nullptr, _IONBF, 0);
    return o;
}

Result<FileHandle> to_result(Opened o) {
    if (!o.file) return disk_error(o.error);
    return std::move(o.file);
}

}  // namespace

Result<FileHandle> open_for_reading(const std::filesystem::path& path) {
    return to_result(open_unbuffered(path, "rbe"));
}

Result<FileHandle> open_partial_at(int folder_fd, const std::string& name, bool create) {
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    int fd;
    do {
        fd = ::openat(folder_fd, name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return disk_error(errno);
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
        if (err == 0) err = errno != 0 ? errno : EIO;
        ::close(fd);
        return disk_error(err);
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    return FileHandle(f);
}

Result<std::size_t> read_piece(std::FILE* f, void* buf, std::size_t len) {
    for (;;) {
        errno = 0;
        std::size_t n = std::fread(buf, 1, len, f);
        if (n > 0 || !std::ferror(f)) return n;
        int err = errno != 0 ? errno : EIO;
        std::clearerr(f);
        if (err != EINTR) return disk_error(err);
    }
}

Status write_piece(std::FILE* f, const void* buf, std::size_t len) {
    const auto* p = static_cast<const unsigned char*>(buf);
    while (len > 0) {
        errno = 0;
        std::size_t n = std::fwrite(p, 1, len, f);
        p += n;
        len -= n;
        if (len == 0) break;
        int err = errno != 0 ? errno : EIO;
        std::clearerr(f);
        if (err != EINTR) return disk_error(err);
    }
    return {};
}

Status seek_to(std::FILE* f, std::uint64_t offset) {
    if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return disk_error(errno);
    return {};
}

Result<std::uint64_t> file_length(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return disk_error(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

Status truncate_to(std::FILE* f, std::uint64_t length) {
    if (::ftruncate(::fileno(f), static_cast<off_t>(length)) != 0) return disk_error(errno);
    return {};
}

Status sync_file(std::FILE* f) {
    if (::fsync(::fileno(f)) != 0) return disk_error(errno);
    return {};
}

Status close_file(FileHandle& f) {
    std::FILE* raw = f.release();
    if (raw == nullptr) return {};
    if (std::fclose(raw) != 0) return disk_error(errno != 0 ? errno : EIO);
    return {};
}

}  // namespace ondira
