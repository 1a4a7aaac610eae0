// Test plumbing for the multicast DNS suites: two network namespaces joined
// by a veth pair, and child processes (our helper responder, avahi) whose
// output is read line by line. Everything made here is taken down by the
// destructors, also after a failed assertion.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ondira::mdns_test {

inline int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline bool have_program(const std::string& name) { return shell("command -v " + name) == 0; }

inline bool can_make_namespaces() { return ::geteuid() == 0 && have_program("ip"); }

inline std::string self_executable() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Two namespaces "<prefix>a" and "<prefix>b", each with an "eth0" (the two
// ends of one veth pair), 10.<net>.0.1 and 10.<net>.0.2, a loopback and a
// default route: multicast needs a route to leave.
class TwoHostNetwork {
public:
    explicit TwoHostNetwork(const std::string& tag) {
        const int pid = static_cast<int>(::getpid());
        prefix_ = "omd" + tag + std::to_string(pid % 100000);
        net_ = 100 + pid % 100;
        const std::string a = ns(0), b = ns(1);
        ok_ = shell("ip netns add " + a) == 0;
        if (ok_) made_.push_back(a);
        ok_ = ok_ && shell("ip netns add " + b) == 0;
        if (ok_) made_.push_back(b);
        ok_ = ok_ && shell("ip link add eth0 netns " + a + " type veth peer name eth0 netns " + b) == 0;
        for (int i = 0; ok_ && i < 2; ++i) {
            const std::string in = "ip -n " + ns(i) + " ";
            ok_ = shell(in + "link set lo up") == 0 && shell(in + "addr add " + ip(i) + "/24 dev eth0") == 0 &&
                  shell(in + "link set eth0 up") == 0 && shell(in + "route add default dev eth0") == 0;
        }
    }
    ~TwoHostNetwork() {
        // Whatever still runs inside was started by the test: end it by
        // its process id, then remove the namespace.
        for (const auto& n : made_) {
            shell("for p in $(ip netns pids " + n + "); do kill -9 $p; done");
            for (int i = 0; i < 50 && shell("test -n \"$(ip netns pids " + n + ")\"") == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            shell("ip netns del " + n);
        }
    }
    TwoHostNetwork(const TwoHostNetwork&) = delete;
    TwoHostNetwork& operator=(const TwoHostNetwork&) = delete;

    bool ok() const { return ok_; }
    std::string ns(int i) const { return prefix_ + (i == 0 ? "a" : "b"); }
    std::string ip(int i) const { return "10." + std::to_string(net_) + ".0." + std::to_string(i + 1); }

private:
    std::string prefix_;
    int net_ = 100;
    bool ok_ = false;
    std::vector<std::string> made_;
};

// A child process with a pipe on its standard input and one on its standard
// output (standard error goes to ours). Killed with SIGKILL when destroyed.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Its own process group, so that everything it starts can be ended.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> cargv, cenv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        if (posix_spawnp(&pid_, cargv[0], &fa, &attr, cargv.data(), cenv.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Child() {
        kill();
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    void write_line(const std::string& line) {
        const std::string s = line + "\n";
        (void)!::write(stdin_, s.data(), s.size());
    }

    // Waits for a line that satisfies `match`; every line read is kept in lines().
    bool wait_for(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout,
                  std::string* found = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (std::size_t i = 0;; ++i) {
            while (i >= lines_.size()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || !read_more(static_cast<int>(left.count()))) return false;
            }
            if (i >= checked_ && match(lines_[i])) {
                checked_ = i + 1;
                if (found) *found = lines_[i];
                return true;
            }
        }
    }

    // All output until the process ends (or the time-out passes).
    std::string read_all(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_more(static_cast<int>(left.count()))) break;
        }
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all + partial_;
    }

    const std::vector<std::string>& lines() const { return lines_; }

private:
    bool read_more(int timeout_ms) {
        pollfd p{stdout_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(stdout_, buf, sizeof buf);
        if (n <= 0) return false;
        partial_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::vector<std::string> lines_;
    std::string partial_;
    std::size_t checked_ = 0;
};

inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, sep);) out.push_back(item);
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

// What the helper responder needs to announce itself.
struct HelperConfig {
    std::string instance;
    std::string device_id;
    std::string ip;
    int port = 4455;
    std::string name;  // TXT "name"
};

// Our responder in its own process, inside namespace `ns`: the test binary
// itself, started again with ONDIRA_MDNS_HELPER set (see mdns_test_helper.cpp).
// It prints "ready", then one line per browse event:
//   resolved <TAB> full name <TAB> host <TAB> port <TAB> addresses <TAB> k=v|k=v
//   removed <TAB> full name
// and on "stop" (or the end of its input) stops, sending its goodbyes.
inline std::vector<std::string> helper_env(const HelperConfig& c) {
    return {"ONDIRA_MDNS_HELPER=1",
            "MDNS_INSTANCE=" + c.instance,
            "MDNS_HOST=" + c.device_id + ".local.",
            "MDNS_IP=" + c.ip,
            "MDNS_PORT=" + std::to_string(c.port),
            "MDNS_TXT=id=" + c.device_id + "\nname=" + c.name + "\nos=linux"};
}

inline std::vector<std::string> in_namespace(const std::string& ns, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return argv;
}

}  // namespace ondira::mdns_test
