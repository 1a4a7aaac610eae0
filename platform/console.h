// The standard streams as the shells use them: binary, so a JSON line ends
// in "\n" alone on every system; whether one is a terminal and how wide; and
// input that a thread waits for while another can wake it. Streams are named
// by their C descriptor (0, 1, 2). POSIX half console_posix.cpp, Windows half
// console_win.cpp (which also puts the console in UTF-8).
#pragma once

#include <cstddef>
#include <optional>

#include "platform/socket.h"

namespace ondira {

inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;
inline constexpr int STANDARD_ERROR = 2;

// Standard streams in binary mode and, on a console, UTF-8 text both ways.
// Nothing to do on POSIX.
void prepare_standard_streams();

bool is_terminal(int fd);

// Columns of the terminal behind `fd`, or nothing when it is not one.
std::optional<int> terminal_width(int fd);

// Throws away what was typed on the terminal behind `fd` and not read yet
// (tcflush on POSIX, FlushConsoleInputBuffer on Windows), so that a question
// asked next is answered only by what is typed after it. Input from a pipe or
// a file is left alone: there it is a script's answers, in order.
void discard_pending_input(int fd);

enum class InputWait { ready, woken, failed };

// Waits until `fd` has input to read (or has reached its end), or `waker`
// (may be null) is woken.
InputWait wait_input(int fd, const Waker* waker);

// One read of at most `len` bytes, retried when interrupted: the count, 0 at
// the end of input, a negative number on failure.
long read_input(int fd, void* buf, std::size_t len);

}  // namespace ondira
