// A child process with pipes on its standard streams, for tests that drive a
// real `ondira --headless`: write command lines, read output lines with a
// deadline, signal it. Header-only; used by several suites.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ondira::testing {

class ChildProcess {
public:
    // argv[0] is the program path; env entries "KEY=VALUE" are added to (or
    // replace in) the inherited environment.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~ChildProcess() {
        if (running()) {
            ::kill(pid_, SIGKILL);
        }
        wait();
        close_stdin();
        if (stdout_ >= 0) ::close(stdout_);
        if (stderr_ >= 0) ::close(stderr_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    bool write_line(const std::string& line) {
        std::string data = line + "\n";
        const char* p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            ssize_t n = ::write(stdin_, p, left);
            if (n <= 0) return false;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // Next line of standard output, or nothing when the deadline passes or
    // the stream ends.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        return read_line_from(stdout_, out_buf_, timeout);
    }
    std::optional<std::string> read_error_line(std::chrono::milliseconds timeout) {
        return read_line_from(stderr_, err_buf_, timeout);
    }

    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    bool running() {
        if (pid_ <= 0 || exited_) return false;
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = status;
            return false;
        }
        return true;
    }
    // Waits for the exit; returns the raw wait status.
    int wait() {
        if (pid_ > 0 && !exited_) {
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
            exited_ = true;
        }
        return status_;
    }
    // Waits up to `timeout` for the exit; false if still running.
    bool wait_for(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            ::usleep(10000);
        }
        return true;
    }

private:
    static std::optional<std::string> read_line_from(int fd, std::string& buf, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto nl = buf.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fd < 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r <= 0) continue;
            char chunk[4096];
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buf.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::string out_buf_, err_buf_;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace ondira::testing
