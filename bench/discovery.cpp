// N real instances, each in its own network namespace on one bridge: how long
// until every instance lists every other one (from the moment the last one
// was started), and how many multicast DNS packets each instance sends per
// minute in each of the first three minutes (settled from the second on).
// Needs root; prints a table.
//
//   bench_discovery [--quick] [N ...]      (default: 2 10 30)
//
// --quick stops once all list all and skips the packet counts; it also
// prints "RESULT discovery_<N>_seconds <s>" lines for bench/report.sh, and
// "RESULT discovery_<N>_from_ready_seconds <s>": the same end, timed from the
// moment the last instance answered its first command, so without the
// start-up of N processes on this machine's cores.
//
// Every host namespace is given permanent neighbour entries for all the
// others. The kernel keeps one neighbour (ARP) table for all namespaces,
// 1024 entries by default; N hosts that answer and probe each other need
// N x (N - 1), and beyond the limit the kernel drops the packets that need a
// new entry, multicast ones included. A hundred real machines each have
// their own table, so that loss is the test bed's, not the network's.
//
// The first N is the baseline: the other rows also print their convergence
// time and settled packet rate as ratios to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/netns.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ondira::testing::ChildProcess;
using ondira::testing::TestNetwork;

// One running instance and what its output has told us so far.
struct Node {
    std::string id;
    std::unique_ptr<ChildProcess> process;
    std::thread reader;

    std::mutex mutex;
    int peers_online = 0;  // from the latest "device://changed"
    std::map<int, nlohmann::json> answers;
    std::optional<Clock::time_point> ready;     // first answer: the core reads commands
    std::optional<Clock::time_point> complete;  // first list with every other instance online
    std::thread error_reader;
    std::string last_error;

    std::atomic<bool> stopping{false};

    void read_output() {
        while (!stopping) {
            auto before = Clock::now();
            auto line = process->read_line(500ms);
            if (!line) {
                // Quiet, or the stream ended early: do not spin on a dead pipe.
                if (Clock::now() - before < 100ms) std::this_thread::sleep_for(100ms);
                continue;
            }
            auto j = nlohmann::json::parse(*line, nullptr, false);
            if (!j.is_object()) continue;
            std::lock_guard<std::mutex> lock(mutex);
            if (j.value("event", "") == "device://changed") {
                peers_online = online_peers(j["payload"]);
                if (peers_online == expected_peers && !complete) complete = Clock::now();
            } else if (j.contains("id") && j["id"].is_number_integer()) {
                if (!ready) ready = Clock::now();
                answers[j["id"].get<int>()] = j;
            }
        }
    }
    int expected_peers = 0;
    // Standard error is drained so that a chatty instance never blocks on a
    // full pipe; the last line is kept for the report of a failed run.
    void read_errors() {
        while (!stopping) {
            auto before = Clock::now();
            auto line = process->read_error_line(500ms);
            if (!line) {
                if (Clock::now() - before < 100ms) std::this_thread::sleep_for(100ms);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            last_error = *line;
        }
    }
    int online_peers(const nlohmann::json& list) const {
        int n = 0;
        if (!list.is_array()) return 0;
        for (const auto& d : list)
            if (d.value("online", false) && d.value("id", "") != id) ++n;
        return n;
    }
    int peers() {
        std::lock_guard<std::mutex> lock(mutex);
        return peers_online;
    }
    // discover_devices answered through stdin/stdout, for a final check.
    std::optional<int> listed_online(int request) {
        process->write_line(nlohmann::json{{"id", request}, {"cmd", "discover_devices"}}.dump());
        auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto it = answers.find(request);
                if (it != answers.end()) return online_peers(it->second["ok"]);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
};

// Counts mDNS datagrams (UDP port 5353 either way) as they enter the bridge
// from the hosts' links: each packet an instance sends is seen once, on its
// own bridge port, whatever its destination.
class MdnsCounter {
public:
    explicit MdnsCounter(const std::string& switch_ns) {
        thread_ = std::thread([this, switch_ns] { run(switch_ns); });
        while (!ready_) std::this_thread::sleep_for(1ms);
    }
    ~MdnsCounter() {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return ok_; }
    // Packets seen between two instants.
    std::size_t count(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (auto t : times_)
            if (t >= from && t < to) ++n;
        return n;
    }

private:
    void run(const std::string& switch_ns) {
        // Namespaces are per thread: this one joins the switch's for good.
        int ns = ::open(("/run/netns/" + switch_ns).c_str(), O_RDONLY | O_CLOEXEC);
        int fd = -1;
        unsigned bridge = 0;
        if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0) {
            fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
            bridge = ::if_nametoindex("br0");
        }
        if (ns >= 0) ::close(ns);
        if (fd >= 0) {
            int size = 8 << 20;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
            timeval tv{0, 200000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
        ok_ = fd >= 0 && bridge != 0;
        ready_ = true;
        unsigned char frame[2048];
        while (ok_ && !stop_) {
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            if (from.sll_pkttype == PACKET_OUTGOING || static_cast<unsigned>(from.sll_ifindex) == bridge) continue;
            if (is_mdns(frame, static_cast<std::size_t>(n))) {
                std::lock_guard<std::mutex> lock(mutex_);
                times_.push_back(Clock::now());
            }
        }
        if (fd >= 0) ::close(fd);
    }
    static bool is_mdns(const unsigned char* f, std::size_t n) {
        if (n < 14 + 20 + 8 || f[12] != 0x08 || f[13] != 0x00) return false;  // IPv4
        const unsigned char* ip = f + 14;
        std::size_t ihl = static_cast<std::size_t>(ip[0] & 0x0f) * 4;
        if (ip[9] != 17 || n < 14 + ihl + 8) return false;  // UDP
        const unsigned char* udp = ip + ihl;
        unsigned src = (udp[0] << 8) | udp[1], dst = (udp[2] << 8) | udp[3];
        return src == 5353 || dst == 5353;
    }

    std::thread thread_;
    std::atomic<bool> ready_{false}, ok_{false}, stop_{false};
    std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};

// Each host learns every other host's hardware address once and for all (see
// the top of this file). False when an address could not be read or set.
bool fill_neighbours(const std::vector<std::string>& namespaces, const TestNetwork& net, const fs::path& scratch) {
    std::vector<std::string> macs;
    for (const auto& ns : namespaces) {
        std::string command = "ip netns exec " + ns + " cat /sys/class/net/eth0/address";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return false;
        char line[64] = {};
        bool read = std::fgets(line, sizeof line, pipe) != nullptr;
        ::pclose(pipe);
        std::string mac(line);
        while (!mac.empty() && (mac.back() == '\n' || mac.back() == ' ')) mac.pop_back();
        if (!read || mac.size() != 17) return false;
        macs.push_back(mac);
    }
    fs::path batch = scratch / "neighbours";
    for (std::size_t i = 0; i < namespaces.size(); ++i) {
        {
            std::ofstream out(batch);
            for (std::size_t j = 0; j < namespaces.size(); ++j)
                if (j != i)
                    out << "neigh replace " << net.ip(static_cast<int>(j + 1)) << " lladdr " << macs[j]
                        << " dev eth0 nud permanent\n";
        }
        if (ondira::testing::run_quiet("ip -n " + namespaces[i] + " -batch " + batch.string()) != 0) return false;
    }
    return true;
}

// Processor time used so far by the process `pid`, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Outcome {
    int n = 0;
    std::optional<double> converged_s;
    // From the moment the last instance answered its first command (its
    // services started): without the start-up of the processes themselves.
    std::optional<double> from_ready_s;
    std::optional<double> last_ready_s;  // that moment, from the last start
    double instances_cpu_s = 0;          // processor time of all instances until then
    double starting_s = 0;               // from the first start to the last
    int fully_listing = 0;
    double first_minute = 0, second_minute = 0, third_minute = 0;
};

Outcome run(int n, const fs::path& scratch, bool quick) {
    Outcome out;
    out.n = n;
    std::string tag = "bd" + std::to_string(n);
    TestNetwork net(tag);
    if (!net.ok()) {
        std::fprintf(stderr, "cannot create the bridge namespace\n");
        return out;
    }
    std::vector<std::string> namespaces;
    for (int i = 1; i <= n; ++i) {
        std::string ns = net.add_host(i);
        if (ns.empty()) {
            std::fprintf(stderr, "cannot create host %d\n", i);
            return out;
        }
        namespaces.push_back(ns);
    }
    if (!fill_neighbours(namespaces, net, scratch))
        std::fprintf(stderr, "cannot set the hosts' neighbour entries; packets may be lost beyond 1024\n");
    // TestNetwork names its switch "<prefix>sw" with the prefix of its hosts.
    std::string switch_ns = namespaces[0].substr(0, namespaces[0].rfind('h')) + "sw";
    MdnsCounter counter(switch_ns);
    if (!counter.ok()) std::fprintf(stderr, "no packet capture in %s\n", switch_ns.c_str());

    std::vector<std::unique_ptr<Node>> nodes;
    const auto first_start = Clock::now();
    for (int i = 1; i <= n; ++i) {
        auto node = std::make_unique<Node>();
        fs::path home = scratch / (tag + "-" + std::to_string(i));
        fs::create_directories(home / "config" / "Ondira");
        char id[64];
        std::snprintf(id, sizeof id, "b0000000-0000-4000-8000-%012d", i);
        node->id = id;
        std::ofstream(home / "config" / "Ondira" / "device_id") << node->id;
        std::vector<std::string> argv = TestNetwork::exec_in(namespaces[static_cast<std::size_t>(i - 1)]);
        argv.push_back(ONDIRA_BINARY);
        argv.push_back("--headless");
        node->process = std::make_unique<ChildProcess>(
            argv, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (home / "config").string()},
                                                     {"HOME", (home / "home").string()},
                                                     {"COMPUTERNAME", "Poste-" + std::to_string(i)}});
        node->expected_peers = n - 1;
        // Answered once the core has started its services and reads commands.
        node->process->write_line(nlohmann::json{{"id", 0}, {"cmd", "discover_devices"}}.dump());
        Node* raw = node.get();
        node->reader = std::thread([raw] { raw->read_output(); });
        node->error_reader = std::thread([raw] { raw->read_errors(); });
        nodes.push_back(std::move(node));
    }
    auto last_start = Clock::now();
    out.starting_s = std::chrono::duration<double>(last_start - first_start).count();

    auto deadline = last_start + 90s;
    while (Clock::now() < deadline) {
        int complete = 0;
        for (auto& node : nodes)
            if (node->peers() == n - 1) ++complete;
        out.fully_listing = complete;
        if (complete == n) {
            out.converged_s = std::chrono::duration<double>(Clock::now() - last_start).count();
            for (auto& node : nodes) out.instances_cpu_s += cpu_seconds(node->process->pid());
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    {
        std::optional<Clock::time_point> last_ready, last_complete;
        int ready = 0, alive = 0;
        std::map<int, int> peers_seen;  // peers listed online -> instances
        std::string error;
        for (auto& node : nodes) {
            std::lock_guard<std::mutex> lock(node->mutex);
            if (node->ready) {
                ++ready;
                last_ready = last_ready ? std::max(*last_ready, *node->ready) : *node->ready;
            }
            if (node->complete)
                last_complete = last_complete ? std::max(*last_complete, *node->complete) : *node->complete;
            if (node->process->running()) ++alive;
            ++peers_seen[node->peers_online];
            if (!node->last_error.empty()) error = node->last_error;
        }
        if (last_ready && ready == n) {
            out.last_ready_s = std::chrono::duration<double>(*last_ready - last_start).count();
            if (out.converged_s && last_complete)
                out.from_ready_s = std::chrono::duration<double>(*last_complete - *last_ready).count();
        }
        if (!out.converged_s) {
            std::fprintf(stderr, "%d instances: %d ready, %d running; peers listed online:", n, ready, alive);
            for (const auto& [peers, count] : peers_seen) std::fprintf(stderr, " %d x%d", peers, count);
            std::fprintf(stderr, "\nlast error line: %s\n", error.c_str());
        }
    }
    // Cross-check with the command the page uses.
    int confirmed = 0;
    for (auto& node : nodes)
        if (node->listed_online(1) == n - 1) ++confirmed;
    if (confirmed != n) out.converged_s.reset();
    out.fully_listing = confirmed;

    if (!quick) std::this_thread::sleep_until(last_start + 180s);
    auto per_instance = [&](int minute) {
        auto from = last_start + std::chrono::minutes(minute);
        return static_cast<double>(counter.count(from, from + 60s)) / static_cast<double>(n);
    };
    out.first_minute = per_instance(0);
    out.second_minute = per_instance(1);
    out.third_minute = per_instance(2);

    for (auto& node : nodes) {
        node->stopping = true;
        node->process->signal(SIGTERM);
    }
    for (auto& node : nodes) {
        node->process->wait_for(5s);
        node->reader.join();
        node->error_reader.join();
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (!ondira::testing::can_make_namespaces()) {
        std::printf("bench_discovery: needs root and iproute2; skipped\n");
        return 0;
    }
    if (!fs::exists(ONDIRA_BINARY)) {
        std::printf("bench_discovery: %s not built; skipped\n", ONDIRA_BINARY);
        return 0;
    }
    std::vector<int> sizes;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick") quick = true;
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {2, 10, 30};

    std::string pattern = (fs::temp_directory_path() / "ondira-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    fs::path scratch = pattern;

    std::printf("%-4s %-18s %-24s %-42s %s\n", "N", "all list all (s)", "from last ready (s)",
                "mDNS packets/instance: min 1 / 2 / 3", "vs first N: time, min-3 packets");
    std::optional<Outcome> baseline;
    for (int n : sizes) {
        if (n < 2 || n > 200) continue;
        Outcome o = run(n, scratch, quick);
        if (quick) {
            if (o.converged_s) std::printf("RESULT discovery_%d_seconds %.3f\n", n, *o.converged_s);
            else std::printf("RESULT discovery_%d_seconds nan\n", n);
            if (o.from_ready_s) std::printf("RESULT discovery_%d_from_ready_seconds %.3f\n", n, *o.from_ready_s);
            else std::printf("RESULT discovery_%d_from_ready_seconds nan\n", n);
        }
        char from_ready[64] = "-";
        if (o.from_ready_s && o.last_ready_s)
            std::snprintf(from_ready, sizeof from_ready, "%.3f (ready +%.2f)", *o.from_ready_s, *o.last_ready_s);
        char converged[64];
        if (o.converged_s) std::snprintf(converged, sizeof converged, "%.3f", *o.converged_s);
        else std::snprintf(converged, sizeof converged, "no (%d/%d)", o.fully_listing, n);
        char rates[64];
        std::snprintf(rates, sizeof rates, "%.1f / %.1f / %.1f", o.first_minute, o.second_minute, o.third_minute);
        char ratios[64] = "baseline";
        if (baseline) {
            auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            double time_ratio =
                (o.converged_s && baseline->converged_s) ? ratio(*o.converged_s, *baseline->converged_s) : 0.0;
            std::snprintf(ratios, sizeof ratios, "x%.2f, x%.2f", time_ratio,
                          ratio(o.third_minute, baseline->third_minute));
        } else {
            baseline = o;
        }
        std::printf("%-4d %-18s %-24s %-42s %s\n", n, converged, from_ready, rates, ratios);
        if (o.converged_s)
            std::printf(
                "     started within %.2f s; instances' processor time until all list all: "
                "%.2f s in all, %.3f s each\n",
                o.starting_s, o.instances_cpu_s, o.instances_cpu_s / n);
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
