// The remembered answers per peer and session, bounded so that a peer
// looping new sessions (each refused at once when nobody can be asked)
// cannot make them grow without end. An honest batch is one session at a
// time per peer, far below every bound.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/locked.h"

namespace ondira {

// Session texts longer than this are remembered by their digest.
inline constexpr std::size_t REMEMBERED_SESSION_TEXT = 128;
// Answers kept per peer address, and in all.
inline constexpr std::size_t REMEMBERED_PER_PEER = 64;
inline constexpr std::size_t REMEMBERED_IN_ALL = 4096;

using AcceptDecisions = Locked<std::map<std::string, RememberedAnswer>>;

// "<peer>:<session>", the session replaced by its digest when long.
std::string decision_key(const std::string& peer, const std::string& session);

// The remembered answer's accepted flag, whatever it still covers.
std::optional<bool> recall_decision(AcceptDecisions& decisions, const std::string& key);

// Stores the answer; when the peer (or everyone) is at the bound, one of
// that peer's (or anyone's) older answers is forgotten first, so the next
// file of that session would be asked about again rather than memory grow.
void remember_answer(AcceptDecisions& decisions, const std::string& peer, const std::string& key,
                     RememberedAnswer answer);
// An answer that covers nothing more: a refusal, or an acceptance whose
// next file is asked about again.
void remember_decision(AcceptDecisions& decisions, const std::string& peer, const std::string& key, bool accepted);

}  // namespace ondira
