// Where an incoming file lands: a relative path that cannot leave the
// receive folder, a free name that no other reception has claimed, and the
// name of the partial file that makes a later session resume.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/locked.h"

namespace ondira {

inline constexpr const char* FALLBACK_RECEIVED_NAME = "received.bin";

// Splits at slashes and backslashes and keeps only plain segments: no root,
// no drive, no parent steps, no NUL. "received.bin" when nothing is left.
std::filesystem::path sanitize_relative_path(std::string_view name);

// Takes candidate, or "<stem> (n)<ext>" beside it for the first n that is
// neither on disk nor reserved, and reserves it. The whole choice runs under
// the reserved_paths lock so two simultaneous receptions never share a name.
std::filesystem::path choose_destination(Locked<std::set<std::string>>& reserved_paths,
                                         const std::filesystem::path& candidate);
void release_destination(Locked<std::set<std::string>>& reserved_paths,
                         const std::filesystem::path& destination);

// "<destination>.<first 16 digest characters or nohash>.part"
std::filesystem::path partial_path(const std::filesystem::path& destination,
                                   std::string_view digest_text);

// The digest text names the partial file, so it must hold nothing but ASCII
// hex digits (either case) before it is allowed near the file system.
bool is_hex_text(std::string_view text);

}  // namespace ondira
