// The send-rate limit in the real engine: a receiver and a sender in one
// process (each with its own AppState) over loopback, files on a tmpfs, so
// the limiter is the only brake.
//
//  - For each limit (default 10, 100 and 500 Mbit/s) one send of a file large
//    enough to last longer than the window; the rate is the bytes the sender
//    reported between its first progress event and the last one within
//    WINDOW seconds after it, divided by the time between them. The send is
//    then cancelled. Also two sends at once under one limit, each measured
//    over the same window from the moment both stream, their rates added.
//  - With the limit off: the same file sent whole, MB/s from the send call
//    to the sender's "completed"; and the limiter's cost per data frame when
//    off (an atomic load), as a share of the time that frame takes at that
//    speed: what "off" adds over a sender without the limiter.
//
// Every figure is printed for people and once more as a "RESULT key value"
// line for bench/report.sh.
//
// Usage: bench_send_limit [--window SECONDS] [--limits 10,100,500]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "transfer/channel/header.h"
#include "transfer/progress/progress.h"
#include "transfer/receive/receiver.h"
#include "transfer/send/sender.h"
#include "transfer/send/speed_limit.h"

namespace fs = std::filesystem;
using namespace ondira;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

struct Sample {
    steady::time_point at;
    double progress = 0;
};

// Keeps the sender's progress samples and final statuses per id.
class RecordingShell final : public ShellPort {
public:
    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override {
        if (name != EVENT_PROGRESS) return;
        std::lock_guard<std::mutex> g(mutex_);
        const std::string id = payload.value("id", "");
        const std::string status = payload.value("status", "");
        if (status == STATUS_TRANSFERRING) {
            samples_[id].push_back({steady::now(), payload.value("progress", 0.0)});
        } else {
            finals_[id] = status;
            cv_.notify_all();
        }
    }
    QuestionAnswer ask(const AcceptQuestion&) override { return QuestionAnswer::Accepted; }

    std::vector<Sample> samples(const std::string& id) {
        std::lock_guard<std::mutex> g(mutex_);
        return samples_[id];
    }
    std::optional<std::string> final_of(const std::string& id) {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = finals_.find(id);
        if (it == finals_.end()) return std::nullopt;
        return it->second;
    }
    std::string wait_final(const std::string& id, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> g(mutex_);
        cv_.wait_for(g, timeout, [&] { return finals_.count(id) > 0; });
        return finals_.count(id) ? finals_[id] : "none";
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, std::vector<Sample>> samples_;
    std::map<std::string, std::string> finals_;
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_send_limit: %s\n", what.c_str());
    std::exit(1);
}

void generate(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    if (!ondira::bench::write_random_file(path, size, seed)) die("cannot write " + path.string());
}

void result(const std::string& key, double value) { std::printf("RESULT %s %.6g\n", key.c_str(), value); }

struct Bench {
    fs::path root, inbox;
    std::shared_ptr<RecordingShell> rx_shell = std::make_shared<RecordingShell>();
    std::shared_ptr<RecordingShell> tx_shell = std::make_shared<RecordingShell>();
    AppHandle rx{rx_shell, AppState{}};
    AppHandle tx{tx_shell, AppState{}};
    std::uint16_t port = 0;
    int runs = 0;

    void start_receiver() {
        rx.state.auto_accept->set(true);
        rx.state.receive_folder->set(inbox.string());
        auto listener = listen_tcp("127.0.0.1", 0, LISTEN_BACKLOG);
        if (!listener) die("listen: " + listener.error());
        port = listener->local_port();
        std::thread(serve_listener, rx, std::move(*listener), nullptr).detach();
        tx.state.devices->with([](std::map<std::string, DeviceInfo>& d) {
            d["peer"].id = "peer";
            d["peer"].ip = "127.0.0.1";
        });
    }

    // Waits until the receiver has ended every reception, then empties the
    // inbox, so that no partial file makes the next send resume.
    void settle() {
        auto give_up = steady::now() + 60s;
        while (rx.state.active_connections->load() != 0 && steady::now() < give_up) std::this_thread::sleep_for(20ms);
        std::error_code ec;
        fs::remove_all(inbox, ec);
    }

    std::string send(const fs::path& file) {
        std::string id = "run-" + std::to_string(++runs);
        if (!send_file(tx, SendRequest{id, file.string(), "peer", std::nullopt, std::nullopt, 1, std::nullopt}, port))
            die("send_file");
        return id;
    }

    // The moment of the first progress event of `id`: its hash pass is over
    // and its data frames flow.
    steady::time_point first_progress(const std::string& id) {
        auto give_up = steady::now() + 120s;
        for (;;) {
            auto s = tx_shell->samples(id);
            if (!s.empty()) return s.front().at;
            if (auto end = tx_shell->final_of(id)) die(id + " ended early: " + *end);
            if (steady::now() > give_up) die("no progress from " + id);
            std::this_thread::sleep_for(20ms);
        }
    }

    // Bytes per second of one send over `window` seconds from `from` (from
    // its first progress event when `from` is earlier).
    double rate_over(const std::string& id, std::uint64_t size, double window, steady::time_point from = {}) {
        auto give_up = steady::now() + std::chrono::duration<double>(window) + 120s;
        auto seconds = [](steady::time_point a, steady::time_point b) {
            return std::chrono::duration<double>(b - a).count();
        };
        std::vector<Sample> s;
        for (;;) {
            s = tx_shell->samples(id);
            if (!s.empty() && seconds(std::max(from, s.front().at), s.back().at) >= window) break;
            // A send that ended before the window is over (refused, failed)
            // gives no rate; saying so at once beats waiting out give_up.
            if (auto end = tx_shell->final_of(id)) die(id + " ended early: " + *end);
            if (steady::now() > give_up) die("no progress from " + id);
            std::this_thread::sleep_for(50ms);
        }
        const steady::time_point start = std::max(from, s.front().at);
        const Sample* first = nullptr;
        const Sample* last = nullptr;
        for (const Sample& x : s) {
            if (x.at < start) continue;
            if (!first) first = &x;
            if (seconds(start, x.at) <= window) last = &x;
        }
        if (!first || last == first) die("too few progress events from " + id);
        const double bytes = (last->progress - first->progress) / 100.0 * static_cast<double>(size);
        return bytes / seconds(first->at, last->at);
    }
};

double mbits(double bytes_per_second) { return bytes_per_second * 8 / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    double window = 10;
    std::vector<std::uint32_t> limits = {10, 100, 500};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--window" && i + 1 < argc) {
            window = std::atof(argv[++i]);
        } else if (a == "--limits" && i + 1 < argc) {
            limits.clear();
            std::string list = argv[++i];
            for (std::size_t at = 0; at < list.size();) {
                std::size_t end = list.find(',', at);
                if (end == std::string::npos) end = list.size();
                limits.push_back(static_cast<std::uint32_t>(std::stoul(list.substr(at, end - at))));
                at = end + 1;
            }
        } else {
            die("usage: bench_send_limit [--window SECONDS] [--limits 10,100,500]");
        }
    }

    std::string pattern = "/dev/shm/ondira-bench-limit-XXXXXX";
    if (!::mkdtemp(pattern.data())) die("mkdtemp");
    Bench b;
    b.root = pattern;
    b.inbox = b.root / "in";
    ::setenv("XDG_CONFIG_HOME", (b.root / "config").c_str(), 1);  // the counters land here
    std::uint32_t top = 0;
    for (auto l : limits) top = std::max(top, l);
    // Long enough to outlast the window at the highest limit.
    const std::uint64_t size = static_cast<std::uint64_t>(top * 1e6 / 8 * (window + 2));
    const fs::path file = b.root / "file.bin";
    generate(file, size, 0);
    // The second of two sends at once needs content of its own: the receiver
    // refuses a second reception of a file it is already receiving.
    const std::uint32_t shared = limits.size() > 1 ? limits[1] : limits[0];
    const std::uint64_t second_size = static_cast<std::uint64_t>(shared * 1e6 / 8 * (window + 2));
    const fs::path second = b.root / "second.bin";
    generate(second, second_size, 1);
    std::printf("file of %.0f MB on tmpfs, window %.1f s\n", size / 1e6, window);
    b.start_receiver();

    for (std::uint32_t limit : limits) {
        send_rate_limiter().set_limit_mbits(limit);
        const std::string id = b.send(file);
        const double rate = mbits(b.rate_over(id, size, window));
        (void)cancel_transfer(b.tx.state, id);
        b.settle();
        std::printf("limit %4u Mbit/s: %8.2f Mbit/s over %.0f s, %.2f %% of the limit\n", limit, rate, window,
                    rate / limit * 100);
        result("limit_" + std::to_string(limit) + "_mbits", rate);
        result("limit_" + std::to_string(limit) + "_ratio", rate / limit);
    }

    {
        send_rate_limiter().set_limit_mbits(shared);
        // The second send starts once the first streams, and both are
        // measured over the same window from the moment both stream: a
        // window in which one of them runs alone would count the limit
        // twice.
        const std::string one = b.send(file);
        b.first_progress(one);
        const std::string two = b.send(second);
        const steady::time_point both = b.first_progress(two);
        const double r1 = mbits(b.rate_over(one, size, window, both));
        const double r2 = mbits(b.rate_over(two, second_size, window, both));
        (void)cancel_transfer(b.tx.state, one);
        (void)cancel_transfer(b.tx.state, two);
        b.settle();
        std::printf("two sends under %4u Mbit/s: %.2f + %.2f = %.2f Mbit/s, %.2f %% of the limit\n", shared, r1, r2,
                    r1 + r2, (r1 + r2) / shared * 100);
        result("shared_two_mbits", r1 + r2);
        result("shared_two_ratio", (r1 + r2) / shared);
        result("shared_limit_mbits", shared);
    }

    send_rate_limiter().set_limit(std::nullopt);
    const auto t0 = steady::now();
    const std::string whole = b.send(file);
    if (b.tx_shell->wait_final(whole, 600s) != STATUS_COMPLETED) die("the unlimited send failed");
    const double off_seconds = std::chrono::duration<double>(steady::now() - t0).count();
    b.settle();
    const double off_mbps = size / 1e6 / off_seconds;

    // The cost of the limiter when off, per data frame.
    constexpr int CALLS = 100'000'000;
    const auto c0 = steady::now();
    for (int i = 0; i < CALLS; ++i) send_rate_limiter().acquire(CHUNK_SIZE);
    const double ns_per_frame = std::chrono::duration<double, std::nano>(steady::now() - c0).count() / CALLS;
    const double frame_ns_at_off_speed = CHUNK_SIZE / (off_mbps * 1e6) * 1e9;
    std::printf(
        "limit off: %.0f MB in %.2f s, %.0f MB/s (hashing included); limiter %.2f ns per 64 KiB frame, "
        "%.5f %% of that frame's time\n",
        size / 1e6, off_seconds, off_mbps, ns_per_frame, ns_per_frame / frame_ns_at_off_speed * 100);
    result("off_mbps", off_mbps);
    result("off_limiter_ns_per_frame", ns_per_frame);
    result("off_limiter_share_percent", ns_per_frame / frame_ns_at_off_speed * 100);

    std::error_code ec;
    fs::remove_all(b.root, ec);
    std::fflush(nullptr);
    std::_Exit(0);  // the receiver's threads are detached and never joined
}
