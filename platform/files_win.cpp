// The Windows half of platform/files.h. Folders are handles opened without
// delete sharing, so a folder that the receive path has entered cannot be
// renamed or swapped for a link while it works inside it; children are
// reached by full path (moving relative to a folder handle is not what
// every Windows, nor wine, supports), each opened with
// FILE_FLAG_OPEN_REPARSE_POINT and refused when it is a reparse point (a
// link or junction) or not of the kind expected.
#include "platform/files.h"

// The Windows headers depend on their order (winsock2.h ahead of windows.h,
// windows.h ahead of the API headers): kept as written.
// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
// clang-format on

#include <cerrno>
#include <cstring>

#include "platform/path_text.h"
#include "platform/socket.h"

namespace ondira {

namespace {

Error system_failure(DWORD err) { return os_failure(static_cast<int>(err)); }

Error last_failure() { return system_failure(::GetLastError()); }

Error c_failure(int err) {
    ErrorCode code = ErrorCode::unspecified;
    if (err == EEXIST) code = ErrorCode::already_exists;
    if (err == ENOENT) code = ErrorCode::not_found;
    if (err == ENOSPC) code = ErrorCode::no_space;
    return fail(code, c_error_text(err), err);
}

std::filesystem::path child_path(const FolderHandle& folder, const std::string& name) {
    return folder.path() / path_from_utf8(name);
}

// The kind of what an open handle names, without following it.
bool is_plain(HANDLE h, bool folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return false;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    const bool is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (is_folder != folder) return false;
    return folder || ::GetFileType(h) == FILE_TYPE_DISK;
}

Result<FolderHandle> open_folder_handle(const std::filesystem::path& path, bool follow) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    if (!is_plain(h, /*folder=*/true)) {
        ::CloseHandle(h);
        return system_failure(ERROR_DIRECTORY);
    }
    return FolderHandle(h, path);
}

// A C stream over a system handle, unbuffered.
Result<FileHandle> stream_of(HANDLE h, int flags, const char* mode) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return c_failure(EMFILE);
    }
    std::FILE* f = ::_fdopen(fd, mode);
    if (f == nullptr) {
        const int err = errno;
        ::_close(fd);
        return c_failure(err != 0 ? err : EIO);
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    return FileHandle(f);
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

std::string c_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

bool FileDescriptor::close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    return ::_close(fd) == 0;
}

FolderHandle::~FolderHandle() {
    if (native_ != NONE) ::CloseHandle(native_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& o) noexcept {
    if (this != &o) {
        if (native_ != NONE) ::CloseHandle(native_);
        native_ = o.native_;
        path_ = std::move(o.path_);
        o.native_ = NONE;
    }
    return *this;
}

Result<FolderHandle> open_folder(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return open_folder_handle(ec ? path : absolute, /*follow=*/true);
}

Result<FolderHandle> open_child_folder(const FolderHandle& parent, const std::string& name, bool create,
                                       bool owner_only) {
    // Folders under the user's profile are the user's alone already.
    (void)owner_only;
    const std::filesystem::path path = child_path(parent, name);
    if (create && !::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return last_failure();
    return open_folder_handle(path, /*follow=*/false);
}

Result<FileHandle> open_child_file(const FolderHandle& folder, const std::string& name, bool create) {
    const std::filesystem::path path = child_path(folder, name);
    // Delete sharing lets the finished file be moved to its name while the
    // stream is still open, as on POSIX.
    HANDLE h = ::CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        create ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    if (!is_plain(h, /*folder=*/false)) {
        ::CloseHandle(h);
        return system_failure(ERROR_INVALID_PARAMETER);
    }
    return stream_of(h, _O_RDWR, "r+b");
}

std::optional<std::uint64_t> child_file_length(const FolderHandle& folder, const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const std::filesystem::path path = child_path(folder, name);
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Without MOVEFILE_REPLACE_EXISTING, an existing name (a link included)
// fails the move.
Status rename_child_no_replace(const FolderHandle& from, const std::string& from_name, const FolderHandle& to,
                               const std::string& to_name) {
    const std::filesystem::path source = child_path(from, from_name);
    const std::filesystem::path target = child_path(to, to_name);
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return last_failure();
    return {};
}

void remove_child(const FolderHandle& folder, const std::string& name) {
    const std::filesystem::path path = child_path(folder, name);
    ::DeleteFileW(path.c_str());
}

Result<std::uint64_t> free_space(const FolderHandle& folder) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(folder.path().c_str(), &available, nullptr, nullptr)) return last_failure();
    return static_cast<std::uint64_t>(available.QuadPart);
}

// NTFS journals its folders: a name made or moved is durable once the call
// that made it has returned with write-through.
void sync_folder(const FolderHandle&) {}
void sync_folder(const std::filesystem::path&) {}

Result<FileHandle> open_for_reading(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    return stream_of(h, _O_RDONLY, "rb");
}

Result<FileDescriptor> create_exclusive(const std::filesystem::path& path, bool owner_only) {
    // The application-data folder is the user's alone already.
    (void)owner_only;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return c_failure(EMFILE);
    }
    return FileDescriptor(fd);
}

Result<FileDescriptor> open_read_only(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return c_failure(EMFILE);
    }
    return FileDescriptor(fd);
}

Result<std::size_t> read_descriptor(int fd, void* buf, std::size_t len) {
    const int n = ::_read(fd, buf, static_cast<unsigned>(std::min<std::size_t>(len, 1u << 30)));
    if (n < 0) return c_failure(errno);
    return static_cast<std::size_t>(n);
}

Status write_descriptor(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const int n = ::_write(fd, p, static_cast<unsigned>(std::min<std::size_t>(left, 1u << 30)));
        if (n <= 0) return c_failure(n < 0 ? errno : EIO);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Status sync_descriptor(int fd) {
    if (!::FlushFileBuffers(handle_of(fd))) return last_failure();
    return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_failure();
    return {};
}

void remove_file(const std::filesystem::path& path) { ::DeleteFileW(path.c_str()); }

bool is_readable(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

// The right to add files and folders, asked of the folder itself.
Status check_writable_folder(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    ::CloseHandle(h);
    return {};
}

Result<std::uint64_t> free_space_at(const std::filesystem::path& path) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return last_failure();
    return static_cast<std::uint64_t>(available.QuadPart);
}

Status seek_to(std::FILE* f, std::uint64_t offset) {
    if (::_fseeki64(f, static_cast<__int64>(offset), SEEK_SET) != 0) return c_failure(errno);
    return {};
}

Result<std::uint64_t> file_length(std::FILE* f) {
    const __int64 length = ::_filelengthi64(::_fileno(f));
    if (length < 0) return c_failure(errno);
    return static_cast<std::uint64_t>(length);
}

Status truncate_to(std::FILE* f, std::uint64_t length) {
    if (const errno_t err = ::_chsize_s(::_fileno(f), static_cast<__int64>(length)); err != 0) return c_failure(err);
    return {};
}

Status sync_file(std::FILE* f) {
    std::fflush(f);
    if (!::FlushFileBuffers(handle_of(::_fileno(f)))) return last_failure();
    return {};
}

int descriptor_of(std::FILE* f) { return ::_fileno(f); }

// Windows has no hint for writing a range out early: the final flush does it.
int start_write_back(int, std::uint64_t, std::uint64_t) { return 0; }
int finish_write_back(int, std::uint64_t, std::uint64_t) { return 0; }

int flush_file_data(int fd) { return ::FlushFileBuffers(handle_of(fd)) ? 0 : static_cast<int>(::GetLastError()); }

}  // namespace ondira
