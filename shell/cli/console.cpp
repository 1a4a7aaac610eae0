/*
 * Several threads may write here, so mutex_ covers both the output and drawn_, which records
 * whether a progress line is on the terminal and must be erased before other text.
 */
#include "shell/cli/console.h"

#include "platform/console.h"
#include "platform/fd_write.h"
#include "shell/cli/progress.h"

namespace ondira {

Console::Console(int out_fd, int err_fd) : out_fd_(out_fd), err_fd_(err_fd), terminal_(ondira::is_terminal(out_fd)) {}

// 80 columns stand in when no terminal width can be had.
std::size_t Console::width() const { return static_cast<std::size_t>(terminal_width(out_fd_).value_or(80)); }

void Console::progress(const std::string& line) {
    if (!terminal_) return;
    std::lock_guard lock(mutex_);
    write_fully(out_fd_, redraw_prefix() + line);
    drawn_ = true;
}

// The caller must hold mutex_; locking it again here would deadlock.
void Console::clear_locked() {
    if (!drawn_) return;
    write_fully(out_fd_, redraw_prefix());
    drawn_ = false;
}

void Console::clear_progress() {
    std::lock_guard lock(mutex_);
    clear_locked();
}

void Console::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    clear_locked();
    write_fully(out_fd_, text + "\n");
}

void Console::error(const std::string& text) {
    std::lock_guard lock(mutex_);
    // The erasing goes to out_fd_, where the progress line was drawn, although the message goes to
    // err_fd_.
    clear_locked();
    write_fully(err_fd_, text + "\n");
}

}  // namespace ondira
