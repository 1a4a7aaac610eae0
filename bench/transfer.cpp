// The transfer engine end to end, as two instances run it: a receiver process
// (serve_listener) and a sender process (send_file), each with its own
// AppState, each in its own network namespace joined by veth pairs to a
// bridge, so every byte crosses a real TCP connection between two network
// stacks. Each measurement forks a fresh pair, so the peak resident memory
// (ru_maxrss) of each side belongs to that measurement alone.
//
// Measured in one run, against baselines taken in the same run:
//  - one large file (default 1 GiB): seconds from the send_file call to the
//    receiver's "completed" (both SHA-256 passes, encryption, writing and the
//    rename included), as a ratio to twice `openssl dgst -sha256` over the
//    same file (each side needs one full SHA-256 pass, so that is the floor);
//    once free, once with the two processes pinned to different cores; on
//    the disk (--disk) free only, against one `openssl dgst -sha256` (the
//    sender's pass) plus `dd ... conv=fsync` of the same size to the same
//    disk (what writing and flushing the file costs the disk itself);
//  - the same file as a stream (version 3), where the sender hashes the
//    file as it sends it and the receiver as it writes it, so the two
//    passes overlap: against one `openssl dgst -sha256` (tmpfs only);
//  - the same file with scp between the same namespaces (a throw-away sshd
//    and key), Ondira's speed as a multiple of it;
//  - many small files sent as one session, one after another (each started
//    when the sender reported the previous one complete), then three at a
//    time as the page's queue sends a batch (files per second until the
//    receiver has verified, flushed and placed the last), and as one stream
//    toward a device that speaks it, against `tar c | tar x` and a `sync`
//    of the same files on the same file system right before each run;
//  - 24 receptions at once (the receiver's connection limit; from one sending
//    process, so its limit per address is raised to the same 24).
// Files live on a tmpfs by default, so the numbers are the engine's and not
// the disk's; --disk puts them under the temporary folder instead.
//
// Every figure is printed for people and once more as a "RESULT key value"
// line for bench/report.sh.
//
// Usage: bench_transfer [--mib N] [--runs N] [--files N] [--file-kib N]
//                       [--parallel N] [--parallel-mib N] [--disk] [--loopback]
//                       [--only big|big_stream|small|stream|parallel]
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/random_file.h"
#include "core/app_handle.h"
#include "platform/socket.h"
#include "store/device_key.h"
#include "store/stats.h"
#include "tests/support/child_process.h"
#include "tests/support/netns.h"
#include "transfer/progress/progress.h"
#include "transfer/receive/receiver.h"
#include "transfer/send/peer_gate.h"
#include "transfer/send/sender.h"

namespace fs = std::filesystem;
using namespace ondira;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Counts final statuses per transfer id; never asks the user (auto-accept is
// on in the receiver, and a sender is never asked).
class CountingShell final : public ShellPort {
public:
    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override {
        if (name != EVENT_PROGRESS) return;
        std::string status = payload.value("status", "");
        if (status == STATUS_TRANSFERRING) return;
        std::lock_guard<std::mutex> g(mutex_);
        final_[payload.value("id", "")] = status;
        if (status == STATUS_COMPLETED) ++completed_;
        else ++failed_;
        cv_.notify_all();
    }
    QuestionAnswer ask(const AcceptQuestion&) override { return QuestionAnswer::Accepted; }
    void wait_total(int n) {
        std::unique_lock<std::mutex> g(mutex_);
        cv_.wait(g, [&] { return completed_ + failed_ >= n; });
    }
    std::string wait_id(const std::string& id) {
        std::unique_lock<std::mutex> g(mutex_);
        cv_.wait(g, [&] { return final_.count(id) > 0; });
        return final_[id];
    }
    int completed() {
        std::lock_guard<std::mutex> g(mutex_);
        return completed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, std::string> final_;
    int completed_ = 0, failed_ = 0;
};

// The parent removes what it made (namespaces, sshd, files) however it
// stops; a forked side only leaves.
pid_t main_pid = 0;
std::function<void()> cleanup;

[[noreturn]] void stop_bench(const char* why) {
    std::fprintf(stderr, "bench_transfer: %s\n", why);
    std::fflush(nullptr);
    if (::getpid() == main_pid && cleanup) cleanup();
    ::_exit(1);
}

[[noreturn]] void die(const char* what) {
    std::perror(what);
    stop_bench(what);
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

void generate(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    if (!bench::write_random_file(path, size, seed)) die("write file");
}

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double cpu_of(const rusage& ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void enter_namespace(const std::string& ns) {
    if (ns.empty()) return;
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) die("setns");
    ::close(fd);
}

void pin_to(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) die("sched_setaffinity");
}

// Runs argv (optionally inside a namespace and on one core) with its output
// discarded; wall seconds and CPU seconds, or nothing when it failed.
struct Timing {
    double seconds = 0;
    double cpu_seconds = 0;
};
std::optional<Timing> run_program(const std::vector<std::string>& argv, const std::string& ns = {}) {
    auto t0 = clock_type::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        enter_namespace(ns);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return Timing{seconds_since(t0), cpu_of(ru)};
}

// Where the two sides run.
struct Placement {
    std::string receiver_ns, sender_ns;
    std::string receiver_ip = "127.0.0.1";
    int receiver_cpu = -1, sender_cpu = -1;
};

// OneAfterAnother: each send starts when the previous one completed; Window:
// up to Job::window sends at once, the next starting as one completes (what
// the page's queue does for a batch); AllAtOnce: every send at once.
// Stream: every file handed over at once to a device that speaks streams,
// so the batch goes as one stream (what `ondira send` of a folder does).
enum class Pace { OneAfterAnother, Window, AllAtOnce, Stream };

struct Job {
    std::vector<fs::path> files;
    Pace pace = Pace::OneAfterAnother;
    fs::path inbox;
    fs::path config;  // XDG_CONFIG_HOME of both sides: the counters land there
    // Connections the receiver serves at once for one address; all the
    // senders of this benchmark share one.
    std::size_t per_peer = CONNECTIONS_PER_PEER;
    int window = 1;
};

struct SideResult {
    int completed = 0;
    long max_rss_kib = 0;
    double cpu_seconds = 0;
};

struct RunResult {
    double seconds = 0;
    SideResult receiver, sender;
};

// A side that has not answered within JOB_LIMIT is taken as hung.
constexpr auto JOB_LIMIT = 15min;

SideResult reap(pid_t pid, int result_fd, clock_type::time_point deadline) {
    SideResult r;
    pollfd p{result_fd, POLLIN, 0};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            stop_bench("a side did not finish in time");
        }
        if (p.revents != 0) break;
    }
    read_exact_fd(result_fd, &r.completed, sizeof r.completed);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    r.max_rss_kib = ru.ru_maxrss;
    r.cpu_seconds = cpu_of(ru);
    return r;
}

std::shared_ptr<const DeviceKeyPair> bench_key(std::uint8_t seed) {
    const std::array<std::uint8_t, 32> secret{seed, 7};
    return device_key_from_private(secret);
}

void receiver_main(const Job& job, const Placement& where, int ready_fd, int done_fd) {
    enter_namespace(where.receiver_ns);
    pin_to(where.receiver_cpu);
    auto shell = std::make_shared<CountingShell>();
    AppHandle handle{shell, AppState{}};
    handle.state.auto_accept->set(true);
    handle.state.receive_folder->set(job.inbox.string());
    handle.state.device_key->set(bench_key(2));
    auto listener = listen_tcp(where.receiver_ns.empty() ? "127.0.0.1" : "0.0.0.0", 0, LISTEN_BACKLOG);
    if (!listener) die("listen");
    std::uint16_t port = listener->local_port();
    ReceiverLimits limits;
    limits.connections_per_peer = job.per_peer;
    std::thread(serve_listener_with_limits, handle, std::move(*listener), nullptr, limits).detach();
    write_exact(ready_fd, &port, sizeof port);
    shell->wait_total(static_cast<int>(job.files.size()));
    int completed = shell->completed();
    write_exact(done_fd, &completed, sizeof completed);
    flush_stats();  // what the app's exit does; after the measured part
    ::_exit(0);
}

void sender_main(const Job& job, const Placement& where, std::uint16_t port, int go_fd, int done_fd) {
    enter_namespace(where.sender_ns);
    pin_to(where.sender_cpu);
    auto shell = std::make_shared<CountingShell>();
    AppHandle handle{shell, AppState{}};
    handle.state.devices->with([&](std::map<std::string, DeviceInfo>& d) {
        d["peer"].id = "peer";
        d["peer"].ip = where.receiver_ip;
        if (job.pace == Pace::Stream) {
            d["peer"].protocol = 2;
            d["peer"].streams = true;
        }
    });
    handle.state.device_key->set(bench_key(1));
    // One process stands in for as many machines: it may open as many
    // connections to the receiver as the receiver serves from it.
    if (job.pace == Pace::AllAtOnce) send_peer_gate().set_limit(job.per_peer);
    char byte = 0;
    read_exact_fd(go_fd, &byte, 1);
    const auto count = static_cast<std::uint64_t>(job.files.size());
    std::optional<std::string> session;
    if (count > 1) session = "bench-session";
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        if (job.pace == Pace::Window && static_cast<int>(i) >= job.window)
            shell->wait_total(static_cast<int>(i) - job.window + 1);
        std::string id = "bench-" + std::to_string(i);
        std::optional<std::string> rel;
        if (count > 1) rel = job.files[i].filename().string();
        if (!send_file(handle, SendRequest{id, job.files[i].string(), "peer", rel, session, count, std::nullopt}, port))
            die("send_file");
        if (job.pace == Pace::OneAfterAnother) shell->wait_id(id);
    }
    shell->wait_total(static_cast<int>(count));
    int completed = shell->completed();
    write_exact(done_fd, &completed, sizeof completed);
    flush_stats();  // what the app's exit does; after the measured part
    ::_exit(0);
}

// From the go signal to the receiver's last final status.
RunResult run_job(const Job& job, const Placement& where) {
    ::setenv("XDG_CONFIG_HOME", job.config.c_str(), 1);
    int ready[2], rx_done[2], go[2], tx_done[2];
    if (::pipe(ready) || ::pipe(rx_done) || ::pipe(go) || ::pipe(tx_done)) die("pipe");

    std::fflush(nullptr);  // or the children would print it again
    pid_t receiver = ::fork();
    if (receiver == 0) receiver_main(job, where, ready[1], rx_done[1]);
    std::uint16_t port = 0;
    read_exact_fd(ready[0], &port, sizeof port);

    pid_t sender = ::fork();
    if (sender == 0) sender_main(job, where, port, go[0], tx_done[1]);

    RunResult out;
    auto t0 = clock_type::now();
    write_exact(go[1], "g", 1);
    // A side that dies closes its end, and the read then fails.
    for (int fd : {rx_done[1], tx_done[1]}) ::close(fd);
    rx_done[1] = tx_done[1] = -1;
    out.receiver = reap(receiver, rx_done[0], t0 + JOB_LIMIT);
    out.seconds = seconds_since(t0);
    out.sender = reap(sender, tx_done[0], t0 + JOB_LIMIT);
    for (int fd : {ready[0], ready[1], rx_done[0], rx_done[1], go[0], go[1], tx_done[0], tx_done[1]}) ::close(fd);
    return out;
}

void clear_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
}

// Waits until everything written on the folder's file system is on the disk
// and the journal has committed, which on a file system mounted with
// `discard` includes trimming the blocks of files deleted before. A timed
// phase that starts from here pays only for its own writes, not for the
// write-back or the trimming an earlier phase left behind.
void settle_disk(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) die("open for syncfs");
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    if (!ok) die("syncfs");
}

// Keys of a run on the disk carry "disk_" in front, so both runs fit one table.
std::string result_prefix;
void result(const std::string& key, double value) {
    std::printf("RESULT %s%s %.6g\n", result_prefix.c_str(), key.c_str(), value);
}

// A throw-away sshd in the receiver's namespace, reachable with a throw-away
// key, for the scp baseline. Everything lives in `dir`.
class ScratchSshd {
public:
    ScratchSshd(const fs::path& dir, const Placement& where) : dir_(dir), where_(where) {
        fs::create_directories(dir);
        fs::create_directories("/run/sshd");  // the daemon's privilege-separation folder
        bool keys = run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "host").string()}) &&
                    run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "client").string()});
        if (!keys) return;
        fs::copy_file(dir / "client.pub", dir / "authorized_keys", fs::copy_options::overwrite_existing);
        std::FILE* cfg = std::fopen((dir / "sshd_config").c_str(), "w");
        if (!cfg) return;
        std::fprintf(cfg,
                     "ListenAddress %s\nPort 22\nHostKey %s\nAuthorizedKeysFile %s\nPidFile %s\n"
                     "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\n"
                     "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                     "Subsystem sftp /usr/lib/openssh/sftp-server\n",
                     where.receiver_ip.c_str(), (dir / "host").c_str(), (dir / "authorized_keys").c_str(),
                     (dir / "sshd.pid").c_str());
        std::fclose(cfg);
        daemon_ = std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{"ip", "netns", "exec", where.receiver_ns, "/usr/sbin/sshd", "-D", "-e", "-f",
                                     (dir / "sshd_config").string()});
        for (int i = 0; i < 50 && !ready_; ++i) {
            ready_ = run_program(ssh_argv({"ssh"}, {"root@" + where.receiver_ip, "true"}), where.sender_ns).has_value();
            if (!ready_) std::this_thread::sleep_for(200ms);
        }
    }
    bool ready() const { return ready_; }
    std::optional<Timing> copy(const fs::path& file, const fs::path& destination) {
        return run_program(
            ssh_argv({"scp", "-q"}, {file.string(), "root@" + where_.receiver_ip + ":" + destination.string()}),
            where_.sender_ns);
    }

private:
    std::vector<std::string> ssh_argv(std::vector<std::string> head, const std::vector<std::string>& tail) {
        for (const char* o : {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                              "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-i"})
            head.push_back(o);
        head.push_back((dir_ / "client").string());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    fs::path dir_;
    Placement where_;
    std::unique_ptr<testing::ChildProcess> daemon_;
    bool ready_ = false;
};

struct Options {
    std::uint64_t mib = 1024;
    int runs = 2;
    int files = 1000;
    std::uint64_t file_kib = 100;
    int parallel = 24;
    std::uint64_t parallel_mib = 16;
    bool disk = false;
    bool loopback = false;
    std::string only;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
        if (a == "--mib") o.mib = std::strtoull(next(), nullptr, 10);
        else if (a == "--runs") o.runs = std::atoi(next());
        else if (a == "--files") o.files = std::atoi(next());
        else if (a == "--file-kib") o.file_kib = std::strtoull(next(), nullptr, 10);
        else if (a == "--parallel") o.parallel = std::atoi(next());
        else if (a == "--parallel-mib") o.parallel_mib = std::strtoull(next(), nullptr, 10);
        else if (a == "--disk") o.disk = true;
        else if (a == "--loopback") o.loopback = true;
        else if (a == "--only") o.only = next();
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            std::exit(2);  // nothing made yet
        }
    }
    return o;
}

void print_sides(const RunResult& r) {
    std::printf("  | peak RSS receiver %.1f MB, sender %.1f MB | CPU receiver %.2f s, sender %.2f s\n",
                r.receiver.max_rss_kib / 1024.0, r.sender.max_rss_kib / 1024.0, r.receiver.cpu_seconds,
                r.sender.cpu_seconds);
}

void bench_big(const Options& o, const fs::path& root, const Placement& free_run, ScratchSshd* sshd) {
    const std::uint64_t size = o.mib << 20;
    const fs::path file = root / "payload.bin";
    const fs::path inbox = root / "in";
    std::printf("generating %llu MiB...\n", static_cast<unsigned long long>(o.mib));
    std::fflush(stdout);
    generate(file, size, 0);
    // Left dirty, the generated gigabyte would be written back whenever the
    // kernel gets to it (30 s later, or once dd's gigabyte joins it), inside
    // whichever timed phase runs then.
    if (o.disk) settle_disk(root);

    auto dgst = [&]() {
        auto t = run_program({"openssl", "dgst", "-sha256", file.string()});
        if (!t) die("openssl dgst");
        return *t;
    };
    dgst();  // warm the page cache

    // On the disk the floor is what the disk itself needs besides the
    // sender's hash pass: writing the same amount with a final flush.
    auto disk_write = [&]() {
        const fs::path target = root / "dd.bin";
        auto t = run_program(
            {"dd", "if=/dev/zero", "of=" + target.string(), "bs=1M", "count=" + std::to_string(o.mib), "conv=fsync"});
        std::error_code ec;
        fs::remove(target, ec);
        if (!t) die("dd");
        return *t;
    };
    // The disk's speed for a fresh gigabyte depends on what was deleted
    // before it: every timed write on the disk, dd or reception, follows
    // another gigabyte deleted and settled, this one included.
    if (o.disk) {
        disk_write();
        settle_disk(root);
    }

    Placement pinned = free_run;
    pinned.receiver_cpu = 0;
    pinned.sender_cpu = 1;
    // Each measurement is preceded by its own baseline, so a change in the
    // machine's load between rows moves both.
    struct Best {
        double ratio = 0, seconds = 0, floor = 0;
        RunResult run;
    };
    // `passes`: SHA-256 passes of the file in the floor (tmpfs).
    auto measure = [&](const Placement& where, const char* label, Pace pace = Pace::OneAfterAnother, int passes = 2) {
        Best best;
        for (int i = 0; i < o.runs; ++i) {
            Timing a = dgst(), b = dgst();
            const double openssl = std::min(a.seconds, b.seconds);
            // The previous reception is deleted before dd, and dd's file
            // before the reception, each settled.
            clear_folder(inbox);
            if (o.disk) settle_disk(root);
            const double dd = o.disk ? disk_write().seconds : 0;
            if (o.disk) settle_disk(root);
            // tmpfs: one SHA-256 pass per side; disk: the sender's pass (the
            // sender, like openssl, reads the file from the page cache), then
            // the disk's own write and flush.
            const double floor = o.disk ? openssl + dd : passes * openssl;
            RunResult r = run_job(Job{{file}, pace, inbox, root / "config"}, where);
            bool ok =
                r.receiver.completed == 1 && r.sender.completed == 1 && fs::file_size(inbox / "payload.bin") == size;
            std::printf("%s run %d: %s  %.3f s  %.0f MB/s  floor (%s) %.3f s  ratio %.2f\n", label, i + 1,
                        ok ? "ok" : "FAILED", r.seconds, size / r.seconds / 1e6,
                        o.disk        ? "openssl + dd conv=fsync"
                        : passes == 1 ? "1 x openssl"
                                      : "2 x openssl",
                        floor, r.seconds / floor);
            print_sides(r);
            if (o.disk) std::printf("  | floor: openssl dgst %.3f s, dd conv=fsync %.3f s\n", openssl, dd);
            std::fflush(stdout);
            if (!ok) stop_bench("the large file did not arrive whole");
            // The fastest transfer against the fastest floor, each over all
            // runs: taking the run with the best ratio would favour the run
            // whose floor happened to be slow (dd on this disk varies by two
            // between runs with what was trimmed before it).
            if (best.seconds == 0 || r.seconds < best.seconds) {
                best.seconds = r.seconds;
                best.run = r;
            }
            if (best.floor == 0 || floor < best.floor) best.floor = floor;
        }
        best.ratio = best.seconds / best.floor;
        return best;
    };
    std::vector<std::pair<const char*, Best>> rows;
    const bool stream_only = o.only == "big_stream";
    if (!stream_only) rows.push_back({"big", measure(free_run, "free  ")});
    // Pinning says something about the engine's threads, not about the disk.
    if (!o.disk && !stream_only) rows.push_back({"big_pinned", measure(pinned, "pinned")});
    // Read once on each side: the floor is one hash pass.
    if (!o.disk) rows.push_back({"big_stream", measure(free_run, "stream", Pace::Stream, 1)});
    for (const auto& [key, b] : rows) {
        std::string k = key;
        result(k + "_seconds", b.seconds);
        result(k + "_mbps", size / b.seconds / 1e6);
        result(k + "_floor_seconds", b.floor);
        result(k + "_ratio", b.ratio);
        result(k + "_rss_receiver_mb", b.run.receiver.max_rss_kib / 1024.0);
        result(k + "_rss_sender_mb", b.run.sender.max_rss_kib / 1024.0);
    }

    if (sshd && sshd->ready() && !stream_only) {
        double scp_best = 0, ondira_best = 0;
        for (int i = 0; i < o.runs; ++i) {
            clear_folder(inbox);
            auto t = sshd->copy(file, inbox / "scp.bin");
            if (!t || fs::file_size(inbox / "scp.bin") != size) {
                std::printf("scp run %d: FAILED\n", i + 1);
                continue;
            }
            clear_folder(inbox);
            RunResult r = run_job(Job{{file}, Pace::OneAfterAnother, inbox, root / "config"}, free_run);
            std::printf("scp run %d: %.3f s  %.0f MB/s  | Ondira right after %.3f s: x%.2f\n", i + 1, t->seconds,
                        size / t->seconds / 1e6, r.seconds, t->seconds / r.seconds);
            std::fflush(stdout);
            if (scp_best == 0 || t->seconds < scp_best) scp_best = t->seconds;
            if (ondira_best == 0 || r.seconds < ondira_best) ondira_best = r.seconds;
        }
        if (scp_best > 0) {
            result("scp_seconds", scp_best);
            result("scp_mbps", size / scp_best / 1e6);
            result("scp_multiple", scp_best / ondira_best);
        }
    } else if (sshd) {
        std::printf("scp: the scratch sshd did not answer; skipped\n");
    }
    std::error_code ec;
    fs::remove(file, ec);
    clear_folder(inbox);
}

std::vector<fs::path> make_files(const fs::path& folder, int n, std::uint64_t bytes) {
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.bin", i);
        files.push_back(folder / name);
        generate(files.back(), bytes, static_cast<std::uint64_t>(i) + 1);
    }
    return files;
}

// Seconds for `tar c -C from . | tar x -C to` and a `sync` after it.
double tar_then_sync(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    const std::string copy = "tar cf - -C '" + from.string() + "' . | tar xf - -C '" + to.string() + "' && sync";
    auto t = run_program({"sh", "-c", copy});
    if (!t) stop_bench("tar | tar failed");
    return t->seconds;
}

void bench_small(const Options& o, const fs::path& root, const Placement& where) {
    auto files = make_files(root / "small", o.files, o.file_kib << 10);
    // One after another, then three at once as the page's queue sends a batch
    // (under the receiver's four connections per address).
    struct Row {
        const char* key;
        const char* label;
        Pace pace;
        int window;
    };
    for (const Row& row : {Row{"small", "one after another", Pace::OneAfterAnother, 1},
                           Row{"small_window", "three at a time", Pace::Window, 3},
                           Row{"small_stream", "as one stream", Pace::Stream, 1}}) {
        if (o.only == "stream" && row.pace != Pace::Stream) continue;
        const bool stream = row.pace == Pace::Stream;
        double best = 0, tar_best = 0;
        RunResult kept;
        for (int i = 0; i < o.runs; ++i) {
            clear_folder(root / "in");
            // The stream's copies are kept until its row is over: on ext4
            // without a journal, files made right after thousands were
            // deleted wait while the allocator skips the inodes freed in the
            // last seconds, and that would be the benchmark's cost, not the
            // engine's nor tar's.
            const fs::path inbox = stream ? root / ("in-" + std::to_string(i)) : root / "in";
            if (o.disk) settle_disk(root);
            // The stream's baseline, right before it: the same files copied
            // by tar on this machine and flushed by sync, as a person would
            // copy a folder to another disk and make sure it is written.
            double tar_rate = 0;
            if (stream) {
                tar_rate = o.files / tar_then_sync(root / "small", root / ("tar-" + std::to_string(i)));
                if (o.disk) settle_disk(root);
                tar_best = std::max(tar_best, tar_rate);
            }
            Job job{files, row.pace, inbox, root / "config"};
            job.window = row.window;
            RunResult r = run_job(job, where);
            bool ok = r.receiver.completed == o.files && r.sender.completed == o.files;
            double rate = o.files / r.seconds;
            std::printf("%d files of %llu KiB %s, run %d: %s  %.3f s  %.0f files/s", o.files,
                        static_cast<unsigned long long>(o.file_kib), row.label, i + 1, ok ? "ok" : "FAILED", r.seconds,
                        rate);
            if (stream)
                std::printf("  | tar c | tar x; sync right before: %.0f files/s, x%.2f", tar_rate, rate / tar_rate);
            std::printf("\n");
            print_sides(r);
            std::fflush(stdout);
            if (!ok) stop_bench("not every small file arrived");
            if (rate > best) {
                best = rate;
                kept = r;
            }
        }
        const std::string key = row.key;
        result(key + "_files_per_s", best);
        for (int i = 0; stream && i < o.runs; ++i) {
            clear_folder(root / ("in-" + std::to_string(i)));
            clear_folder(root / ("tar-" + std::to_string(i)));
        }
        if (stream) {
            result("small_tar_files_per_s", tar_best);
            result(key + "_tar_ratio", best / tar_best);
        }
        result(key + "_rss_receiver_mb", kept.receiver.max_rss_kib / 1024.0);
        result(key + "_rss_sender_mb", kept.sender.max_rss_kib / 1024.0);
    }
    clear_folder(root / "small");
    clear_folder(root / "in");
}

void bench_parallel(const Options& o, const fs::path& root, const Placement& where) {
    auto files = make_files(root / "many", o.parallel, o.parallel_mib << 20);
    const double total = static_cast<double>(o.parallel) * static_cast<double>(o.parallel_mib << 20);
    clear_folder(root / "in");
    // 24 machines sending at once would each stay within the limit per
    // address; one sending process stands in for them here.
    RunResult r = run_job(Job{files, Pace::AllAtOnce, root / "in", root / "config", CONNECTION_LIMIT}, where);
    bool ok = r.receiver.completed == o.parallel && r.sender.completed == o.parallel;
    std::printf("%d receptions of %llu MiB at once: %s  %.3f s  %.0f MB/s in all\n", o.parallel,
                static_cast<unsigned long long>(o.parallel_mib), ok ? "ok" : "FAILED", r.seconds,
                total / r.seconds / 1e6);
    print_sides(r);
    std::fflush(stdout);
    if (!ok) stop_bench("not every parallel reception completed");
    result("parallel_mbps", total / r.seconds / 1e6);
    result("parallel_rss_receiver_mb", r.receiver.max_rss_kib / 1024.0);
    result("parallel_rss_sender_mb", r.sender.max_rss_kib / 1024.0);
    clear_folder(root / "many");
    clear_folder(root / "in");
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    main_pid = ::getpid();
    std::string base = o.disk ? fs::temp_directory_path().string() : std::string("/dev/shm");
    if (o.disk) result_prefix = "disk_";
    std::string pattern = base + "/ondira-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) die("mkdtemp");
    const fs::path root = pattern;
    // The counters both sides record: keep them out of the user's folder.
    ::setenv("HOME", root.c_str(), 1);
    std::printf("files on %s (%s)\n", root.c_str(), o.disk ? "disk" : "tmpfs");

    Placement where;
    std::unique_ptr<testing::TestNetwork> net;
    std::unique_ptr<ScratchSshd> sshd;
    cleanup = [&] {
        sshd.reset();
        net.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    };
    if (!o.loopback && testing::can_make_namespaces()) {
        net = std::make_unique<testing::TestNetwork>("bntr");
        where.receiver_ns = net->ok() ? net->add_host(2) : "";
        where.sender_ns = net->ok() ? net->add_host(1) : "";
        if (where.receiver_ns.empty() || where.sender_ns.empty()) die("network namespaces");
        where.receiver_ip = net->ip(2);
        std::printf("between namespaces %s (sender) and %s (receiver, %s)\n", where.sender_ns.c_str(),
                    where.receiver_ns.c_str(), where.receiver_ip.c_str());
    } else {
        std::printf("on loopback in one namespace\n");
    }
    std::fflush(stdout);

    if (o.only.empty() || o.only == "big" || o.only == "big_stream") {
        if (net && !o.disk && o.only != "big_stream") {
            if (fs::exists("/usr/sbin/sshd")) sshd = std::make_unique<ScratchSshd>(root / "ssh", where);
            else std::printf("scp: no /usr/sbin/sshd (Debian's openssh-server); skipped\n");
        }
        bench_big(o, root, where, sshd.get());
    }
    if (o.only.empty() || o.only == "small" || o.only == "stream") bench_small(o, root, where);
    if (o.only.empty() || o.only == "parallel") bench_parallel(o, root, where);
    cleanup();
    return 0;
}
