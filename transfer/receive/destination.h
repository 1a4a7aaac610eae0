// Where an incoming file lands: a relative path that cannot leave the
// receive folder, a free name that no other reception has claimed, and the
// name of the partial file that makes a later session resume.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/locked.h"
#include "core/result.h"

namespace ondira {

inline constexpr const char* FALLBACK_RECEIVED_NAME = "received.bin";

// Splits at slashes and backslashes and keeps only plain segments: no root,
// no drive, no parent steps, no NUL, nothing named like the partial folder.
// "received.bin" when nothing is left.
std::filesystem::path sanitize_relative_path(std::string_view name);

inline constexpr char WINDOWS_NAME_ERROR[] = "nom de fichier que Windows ne peut pas écrire dans l'en-tête";

// Whether Windows cannot hold `segment` as a file or folder name: a device
// name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with any extension and in any
// case: "con.txt" opens the console), a name ending in a dot or a space
// (Windows drops them, so two names would meet), or one holding < > : " /
// \ | ? * or a control character. The same answer on every system, so the
// rule can be checked anywhere.
bool windows_refuses_segment(std::string_view segment);

// Fails with name_refused when a segment that sanitize_relative_path keeps
// is one this system cannot hold as it was sent: Windows' rules on Windows,
// nothing more on Linux (any byte but "/" and NUL is a Linux name). A
// refused name is the sender's to change, not one to land under another
// name the sender never chose.
Status check_received_name(std::string_view name);

// Takes candidate, or "<stem> (n)<ext>" beside it for the first n that is
// free (a name like an earlier version's partial file is never free), and reserves it together with its partial name (for digest_text), so
// no reception can take another's partial as its destination or the other
// way round. A name is free when nothing is on disk there, neither it nor its
// partial is reserved, and its partial is absent or a regular file (a
// partial that is a link or a folder could only fail). The whole choice runs
// under the reserved_paths lock so two simultaneous receptions never share a
// name.
std::filesystem::path choose_destination(Locked<std::set<std::string>>& reserved_paths,
                                         const std::filesystem::path& candidate, std::string_view digest_text);
void release_destination(Locked<std::set<std::string>>& reserved_paths, const std::filesystem::path& destination,
                         std::string_view digest_text);

// "<destination>.<first 16 digest characters or nohash>.part", where earlier
// versions kept the partial file.
std::filesystem::path partial_path(const std::filesystem::path& destination, std::string_view digest_text);

}  // namespace ondira
