// Unbuffered file access for the engine: every read and write reaches the
// system at once, so a full disk fails the write that hit it, not a later
// close, and a 64 KiB piece is never copied through a stdio buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"

namespace ondira {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

Result<FileHandle> open_for_reading(const std::filesystem::path& path);
// Opens `name` inside the open folder `folder_fd` for reading and writing,
// never truncating what is there. With `create`, the file must not exist
// yet and is made (a name someone else made meanwhile fails rather than
// being shared); without, it must exist. A symbolic link at that name is not
// followed, and anything but a regular file (a folder, a pipe that would
// block) is refused.
Result<FileHandle> open_partial_at(int folder_fd, const std::string& name, bool create);

// Up to len bytes; 0 at end of file.
Result<std::size_t> read_piece(std::FILE* f, void* buf, std::size_t len);
Status write_piece(std::FILE* f, const void* buf, std::size_t len);
Status seek_to(std::FILE* f, std::uint64_t offset);
Result<std::uint64_t> file_length(std::FILE* f);
Status truncate_to(std::FILE* f, std::uint64_t length);
// Flushes the file's bytes to the disk.
Status sync_file(std::FILE* f);
// Closes and reports what closing reported.
Status close_file(FileHandle& f);

}  // namespace ondira
