// Putting the accept question while watching the connection it is about: a
// sender that gives up waiting (it stops after two minutes and tries again)
// takes its question off the screen with it, so a late answer is never given
// to a dead connection and the retry does not stack a second question.
#pragma once

#include "core/app_handle.h"
#include "platform/socket.h"

namespace ondira {

enum class Answer { Accepted, Refused, Withdrawn };

// Gives the question a fresh id, asks it, and withdraws it as soon as the
// peer closes or resets `socket`; then nothing is to be remembered of it.
Answer ask_while_connected(const AppHandle& handle, const Socket& socket, AcceptQuestion question);

// The peer has closed or reset the connection (checked without waiting).
bool peer_has_gone(const Socket& socket);

}  // namespace ondira
