// End-to-end throughput of one file through the real engine on loopback:
// a receiver process (serve_listener) and a sender process (send_file), each
// with its own AppState, as two instances on one machine would run.
//
// Prints MB/s from the send_file call to the receiver's "completed" (both
// SHA-256 passes, encryption, disk writes and the rename included), the peak
// resident memory of each side, and the ratio of that time to twice the time
// `openssl dgst -sha256` takes over the same file in the same run: the
// protocol needs one full SHA-256 pass on each side, so 2 x openssl is the
// floor on one machine.
//
// Usage: bench_transfer [size in MiB, default 1024] [runs, default 2]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.h"
#include "platform/socket.h"
#include "transfer/progress.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"

namespace fs = std::filesystem;
using namespace ondira;
using clock_type = std::chrono::steady_clock;

namespace {

// Waits for the first final status of any transfer.
class FinalStatusShell final : public ShellPort {
public:
    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override {
        if (name != EVENT_PROGRESS) return;
        std::string status = payload.value("status", "");
        if (status == STATUS_TRANSFERRING) return;
        std::lock_guard<std::mutex> g(mutex_);
        if (final_.empty()) final_ = status;
        cv_.notify_all();
    }
    bool ask_question(const AcceptQuestion&) override { return true; }
    std::string wait_final() {
        std::unique_lock<std::mutex> g(mutex_);
        cv_.wait(g, [&] { return !final_.empty(); });
        return final_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string final_;
};

void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

void write_exact(int fd, const void* p, std::size_t n) {
    if (::write(fd, p, n) != static_cast<ssize_t>(n)) die("pipe write");
}
void read_exact_fd(int fd, void* p, std::size_t n) {
    auto* c = static_cast<char*>(p);
    while (n > 0) {
        ssize_t r = ::read(fd, c, n);
        if (r <= 0) die("pipe read");
        c += r;
        n -= static_cast<std::size_t>(r);
    }
}

void generate(const fs::path& path, std::uint64_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) die("create file");
    std::vector<std::uint64_t> block(1 << 13);  // 64 KiB
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, block.size() * 8));
        if (std::fwrite(block.data(), 1, n, f) != n) die("write file");
        done += n;
    }
    std::fclose(f);
}

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

struct Timing {
    double seconds = 0;
    double cpu_seconds = 0;
};

double cpu_of(const rusage& ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

Timing time_openssl(const fs::path& file) {
    auto t0 = clock_type::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDOUT_FILENO);
        ::execlp("openssl", "openssl", "dgst", "-sha256", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("openssl dgst");
    return Timing{seconds_since(t0), cpu_of(ru)};
}

struct SideResult {
    char status[16] = {};
    long max_rss_kib = 0;
    double cpu_seconds = 0;
};

SideResult reap(pid_t pid, int result_fd) {
    SideResult r;
    read_exact_fd(result_fd, r.status, sizeof r.status);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    r.max_rss_kib = ru.ru_maxrss;
    r.cpu_seconds = cpu_of(ru);
    return r;
}

struct RunResult {
    double seconds = 0;
    SideResult receiver;
    SideResult sender;
};

RunResult run_once(const fs::path& file, const fs::path& inbox) {
    int ready[2], rx_done[2], go[2], tx_done[2];
    if (::pipe(ready) || ::pipe(rx_done) || ::pipe(go) || ::pipe(tx_done)) die("pipe");

    pid_t receiver = ::fork();
    if (receiver == 0) {
        auto shell = std::make_shared<FinalStatusShell>();
        AppHandle handle{shell, AppState{}};
        handle.state.auto_accept->set(true);
        handle.state.receive_folder->set(inbox.string());
        auto listener = listen_tcp("127.0.0.1", 0, LISTEN_BACKLOG);
        if (!listener) die("listen");
        std::uint16_t port = listener->local_port();
        std::thread(serve_listener, handle, std::move(*listener), nullptr, ReceiverLimits{}).detach();
        write_exact(ready[1], &port, sizeof port);
        char status[16] = {};
        std::snprintf(status, sizeof status, "%s", shell->wait_final().c_str());
        write_exact(rx_done[1], status, sizeof status);
        ::_exit(0);
    }
    std::uint16_t port = 0;
    read_exact_fd(ready[0], &port, sizeof port);

    pid_t sender = ::fork();
    if (sender == 0) {
        auto shell = std::make_shared<FinalStatusShell>();
        AppHandle handle{shell, AppState{}};
        handle.state.devices->with([](std::map<std::string, DeviceInfo>& d) {
            d["peer"].id = "peer";
            d["peer"].ip = "127.0.0.1";
        });
        char byte = 0;
        read_exact_fd(go[0], &byte, 1);
        Status st = send_file(handle, SendRequest{"bench", file.string(), "peer", {}, {}, 1}, port);
        if (!st) die("send_file");
        char status[16] = {};
        std::snprintf(status, sizeof status, "%s", shell->wait_final().c_str());
        write_exact(tx_done[1], status, sizeof status);
        ::_exit(0);
    }

    RunResult out;
    auto t0 = clock_type::now();
    write_exact(go[1], "g", 1);
    out.receiver = reap(receiver, rx_done[0]);
    out.seconds = seconds_since(t0);
    out.sender = reap(sender, tx_done[0]);
    for (int fd : {ready[0], ready[1], rx_done[0], rx_done[1], go[0], go[1], tx_done[0], tx_done[1]})
        ::close(fd);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2;
    const std::uint64_t size = mib << 20;

    char tmpl[] = "/tmp/ondira-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp");
    const fs::path root = tmpl;
    // The receiver records its counters: keep them out of the user's folder.
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    const fs::path file = root / "payload.bin";
    const fs::path inbox = root / "in";
    fs::create_directories(inbox);

    std::printf("generating %llu MiB...\n", static_cast<unsigned long long>(mib));
    std::fflush(stdout);
    generate(file, size);
    time_openssl(file);  // warm the page cache
    Timing first = time_openssl(file), second = time_openssl(file);
    const Timing dgst = first.seconds < second.seconds ? first : second;
    const double openssl = dgst.seconds;
    std::printf("openssl dgst -sha256: %.3f s (%.0f MB/s), CPU %.2f s\n", openssl, size / openssl / 1e6,
                dgst.cpu_seconds);

    double best = 0;
    for (int i = 0; i < runs; ++i) {
        fs::remove(inbox / "payload.bin");
        RunResult r = run_once(file, inbox);
        bool ok = std::strcmp(r.receiver.status, "completed") == 0 &&
                  std::strcmp(r.sender.status, "completed") == 0 && fs::file_size(inbox / "payload.bin") == size;
        std::printf(
            "run %d: %s  %.3f s  %.0f MB/s  ratio to 2 x openssl %.2f  | peak RSS receiver %ld KiB, "
            "sender %ld KiB | CPU receiver %.2f s, sender %.2f s\n",
            i + 1, ok ? "ok" : "FAILED", r.seconds, size / r.seconds / 1e6, r.seconds / (2 * openssl),
            r.receiver.max_rss_kib, r.sender.max_rss_kib, r.receiver.cpu_seconds, r.sender.cpu_seconds);
        std::fflush(stdout);
        if (!ok) return 1;
        if (best == 0 || r.seconds < best) best = r.seconds;
    }
    std::printf("best: %.0f MB/s end to end, ratio %.2f (target <= 1.25)\n", size / best / 1e6,
                best / (2 * openssl));
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
