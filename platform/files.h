// Files and folders as the engine and the stores use them, with the system
// kept here: a folder handle and its no-follow children, exclusive creation,
// a rename that never replaces, the atomic replace of a small file, free
// space, flushes to the disk and the write-back hints. POSIX half
// files_posix.cpp, Windows half files_win.cpp.
//
// Files are C streams (unbuffered where the engine says so); a descriptor
// here is the C runtime's, which on Windows stands for a system handle.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ondira {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The one owner of a C runtime descriptor in the code base.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { (void)close(); }
    FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& o) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now so that a failing close (a delayed write error) is seen.
    bool close();

private:
    int fd_ = -1;
};

// The system's text for a C library error number (errno), with the number.
std::string c_error_text(int err);

// An open folder that the receive path works inside. On Windows it also
// keeps the folder's full path: moving by a folder handle is not what every
// Windows (nor wine) supports, moving by full path is.
class FolderHandle {
public:
#ifdef _WIN32
    using Native = void*;
    static inline Native const NONE = nullptr;
#else
    using Native = int;
    static constexpr Native NONE = -1;
#endif
    FolderHandle() = default;
    FolderHandle(Native native, std::filesystem::path path) : native_(native), path_(std::move(path)) {}
    ~FolderHandle();
    FolderHandle(FolderHandle&& o) noexcept : native_(o.native_), path_(std::move(o.path_)) { o.native_ = NONE; }
    FolderHandle& operator=(FolderHandle&& o) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool valid() const { return native_ != NONE; }
    Native native() const { return native_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Native native_ = NONE;
    std::filesystem::path path_;
};

// Opens `path` as a folder, following links: the user chose it.
Result<FolderHandle> open_folder(const std::filesystem::path& path);

// Opens the folder `name` inside `parent` without following a link at that
// name, creating it first when `create` (owner-only with `owner_only`).
Result<FolderHandle> open_child_folder(const FolderHandle& parent, const std::string& name, bool create,
                                       bool owner_only = false);

// Opens the file `name` inside `folder` for reading and writing, never
// truncating what is there. With `create`, the file must not exist yet and
// is made (a name someone else made meanwhile fails rather than being
// shared); without, it must exist. A link at that name is not followed, and
// anything but a regular file (a folder, a pipe that would block) is
// refused. The stream is unbuffered.
Result<FileHandle> open_child_file(const FolderHandle& folder, const std::string& name, bool create);

// The length of the regular file `name` inside `folder` (a link is not
// followed), or nothing.
std::optional<std::uint64_t> child_file_length(const FolderHandle& folder, const std::string& name);

// Moves `from_name` in `from` to `to_name` in `to` (one file system) without
// replacing anything: ErrorCode::already_exists when the name is taken.
Status rename_child_no_replace(const FolderHandle& from, const std::string& from_name, const FolderHandle& to,
                               const std::string& to_name);

// Removes the file `name` inside `folder`; a missing one is not a failure.
void remove_child(const FolderHandle& folder, const std::string& name);

// Bytes an unprivileged writer may still put on the folder's file system.
Result<std::uint64_t> free_space(const FolderHandle& folder);

// Makes the folder's entries (a new or renamed name) durable. Best effort.
void sync_folder(const FolderHandle& folder);
void sync_folder(const std::filesystem::path& folder);

// An unbuffered stream for reading `path`.
Result<FileHandle> open_for_reading(const std::filesystem::path& path);

// A new file at `path` for writing, made here and now (an existing one
// fails with ErrorCode::already_exists); owner-only with `owner_only`.
Result<FileDescriptor> create_exclusive(const std::filesystem::path& path, bool owner_only);

// `path` for reading, as a descriptor.
Result<FileDescriptor> open_read_only(const std::filesystem::path& path);

// One read, retried when interrupted: the count, 0 at the end.
Result<std::size_t> read_descriptor(int fd, void* buf, std::size_t len);

// Writes all of `bytes`.
Status write_descriptor(int fd, std::string_view bytes);

// Flushes the descriptor's bytes and length to the disk.
Status sync_descriptor(int fd);

// Puts `from` in the place of `to` in one step (an existing `to` is
// replaced, and the move is written through before it returns).
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file; a missing one is not a failure.
void remove_file(const std::filesystem::path& path);

// Whether this process may read `path`.
bool is_readable(const std::filesystem::path& path);
// Whether this process may make and remove entries in the folder `path`;
// the system's refusal (its permissions, a read-only disk) otherwise.
Status check_writable_folder(const std::filesystem::path& path);
// Bytes an unprivileged writer may still put on the file system of `path`.
Result<std::uint64_t> free_space_at(const std::filesystem::path& path);

Status seek_to(std::FILE* f, std::uint64_t offset);
Result<std::uint64_t> file_length(std::FILE* f);
Status truncate_to(std::FILE* f, std::uint64_t length);
// Flushes the file's bytes to the disk.
Status sync_file(std::FILE* f);
// The C runtime descriptor of an open stream.
int descriptor_of(std::FILE* f);

// Write-back hints for a file being written in order: start writing the
// range out without waiting, or wait for a range handed out earlier (where
// the system has such a call; nothing elsewhere). 0 or the error number.
int start_write_back(int fd, std::uint64_t offset, std::uint64_t length);
int finish_write_back(int fd, std::uint64_t offset, std::uint64_t length);
// Flushes the file's data (not necessarily its times) to the disk.
int flush_file_data(int fd);

}  // namespace ondira
