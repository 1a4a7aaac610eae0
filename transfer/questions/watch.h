// Putting the accept question while watching the connection it is about: a
// sender that gives up waiting (it stops after two minutes and tries again)
// takes its question off the screen with it, so a late answer is never given
// to a dead connection and the retry does not stack a second question. A
// question nobody answers closes by itself, so a peer that keeps its
// connection open cannot keep a box on the screen (and its slot) for good.
#pragma once

#include <chrono>

#include "core/app_handle.h"
#include "platform/socket.h"

namespace ondira {

// As long as an honest sender waits for its answer.
inline constexpr std::chrono::seconds QUESTION_TIMEOUT{120};

// AcceptedAndPair: accepted, and the user also wants to pair with the
// sender (only when the question offered it).
enum class Answer { Accepted, AcceptedAndPair, Refused, Withdrawn, TimedOut };

// Gives the question a fresh id, asks it, and withdraws it as soon as the
// peer closes or resets `socket` (Withdrawn: nothing is to be remembered of
// it) or once `timeout` has passed without an answer (TimedOut, a refusal
// that the user did not give).
Answer ask_while_connected(const AppHandle& handle, const Socket& socket, AcceptQuestion question,
                           std::chrono::milliseconds timeout = QUESTION_TIMEOUT);

// The peer has closed or reset the connection (checked without waiting).
bool peer_has_gone(const Socket& socket);

}  // namespace ondira
