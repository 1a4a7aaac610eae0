// A private X display for tests and benchmarks that open the real window:
// Xvfb on a display number it picks itself, with openbox as window manager
// (without one X lets a client shrink a window below its minimum size).
// Header-only; everything stops when the object goes.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace ondira::testing {

inline bool x_tools_present() {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop",
                             "/usr/bin/xwininfo", "/usr/bin/import"})
        if (::access(tool, X_OK) != 0) return false;
    return true;
}

class XSession {
public:
    XSession() {
        xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"});
        auto number = xvfb_->read_line(std::chrono::seconds(20));
        if (!number || number->empty()) return;
        display_ = ":" + *number;
        wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                             std::map<std::string, std::string>{{"DISPLAY", display_}});
        // The window manager is ready once it has claimed the root window.
        for (int i = 0; i < 200; ++i) {
            if (run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos) {
                ok_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    ~XSession() {
        // Politely, so Xvfb removes its lock file and socket.
        for (auto* child : {wm_.get(), xvfb_.get()}) {
            if (!child) continue;
            child->signal(SIGTERM);
            child->wait_for(std::chrono::seconds(3));
        }
    }

    bool ok() const { return ok_; }
    const std::string& display() const { return display_; }

    // Runs a shell command line (test tools only) on this display; its
    // standard output.
    std::string run(const std::string& command) const {
        std::string out;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            ::popen(("DISPLAY=" + display_ + " " + command + " 2>/dev/null").c_str(), "r"), &::pclose);
        if (!pipe) return out;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
        return out;
    }

private:
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> wm_;
    std::string display_;
    bool ok_ = false;
};

}  // namespace ondira::testing
