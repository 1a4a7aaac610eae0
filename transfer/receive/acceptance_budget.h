// What one "Accepter" covers. The user accepted what the question
// announced: the batch's count of files and its total size. Later files of
// that session are taken without a question only while they fit, and only
// while the batch keeps arriving; anything beyond is asked about again, so
// a peer cannot widen one acceptance to any number of files of any size.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "transfer/channel/header.h"
#include "transfer/receive/acceptance_decisions.h"

namespace ondira {

// An acceptance with no new file for this long is forgotten.
inline constexpr std::chrono::minutes ACCEPTANCE_LAPSE{10};

// The bytes a question about `header` announces: its total when the sender
// gave one (and it holds this file), this file's size for a single file,
// and otherwise (an earlier sender's batch) this file's size for each file.
std::uint64_t announced_bytes(const TransferHeader& header);

enum class Coverage {
    Unknown,   // nothing remembered covers this file: ask
    Refused,   // the session was refused
    Accepted,  // an acceptance covers it (and now counts it)
};

// Looks the session `key` up for the file of `header`, counting the file
// against the acceptance when it fits. A retry of the file counted last is
// covered without being counted again while that file has not arrived
// whole (note_file_completed): the same file sent again after that is
// counted like any other, so one answer cannot land copies without end.
Coverage cover_file(AcceptDecisions& decisions, const std::string& key, const TransferHeader& header,
                    std::chrono::steady_clock::time_point now, std::chrono::milliseconds lapse = ACCEPTANCE_LAPSE);

// The file of `header` arrived whole under the session `key`.
void note_file_completed(AcceptDecisions& decisions, const std::string& key, const TransferHeader& header);

// Remembers the user's "Accepter" for the question about `header`, with
// that file already counted.
void remember_acceptance(AcceptDecisions& decisions, const std::string& peer, const std::string& key,
                         const TransferHeader& header, std::chrono::steady_clock::time_point now);

}  // namespace ondira
