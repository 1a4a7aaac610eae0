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
#include "platform/files.h"

namespace ondira {

// Up to len bytes; 0 at end of file.
Result<std::size_t> read_piece(std::FILE* f, void* buf, std::size_t len);
Status write_piece(std::FILE* f, const void* buf, std::size_t len);
// Closes and reports what closing reported.
Status close_file(FileHandle& f);

}  // namespace ondira
