// The subcommands' output: plain lines on standard output, errors on
// standard error, and on a terminal one progress line redrawn in place that
// any other line first clears. Safe to use from the transfer threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace ondira {

class Console {
public:
    Console(int out_fd, int err_fd);

    bool is_terminal() const { return terminal_; }
    // Columns of the terminal, read anew each time (the window may change).
    std::size_t width() const;

    // Redraws the progress line; nothing when the output is not a terminal.
    void progress(const std::string& line);
    // Clears the progress line, if one is drawn.
    void clear_progress();
    void line(const std::string& text);
    void error(const std::string& text);

private:
    void clear_locked();

    int out_fd_;
    int err_fd_;
    bool terminal_;
    std::mutex mutex_;
    bool drawn_ = false;
};

}  // namespace ondira
