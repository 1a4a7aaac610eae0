// Whole-system scenarios: real `ondira --headless` processes, each in a
// network namespace of its own with its own HOME and XDG_CONFIG_HOME, driven
// only through the line protocol. Everything a scenario makes (namespaces,
// processes, files, mounts) belongs to an object here and goes with it, also
// after a failed assertion.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/headless_client.h"
#include "support/netns.h"
#include "support/small_disk.h"

namespace ondira::system_test {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::HeadlessClient;
using testing::SmallDisk;
using testing::TempDir;
using testing::TestNetwork;

// Sanitizer builds run the same scenarios on smaller big files: the behaviour
// checked (resume from the partial, cancel halfway) does not depend on the
// size, only the run time does.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::uint64_t BIG_FILE_SIZE = 128ull << 20;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr std::uint64_t BIG_FILE_SIZE = 256ull << 20;
#else
inline constexpr std::uint64_t BIG_FILE_SIZE = 1ull << 30;
#endif

// Sanitizer builds are several times slower; every wait scales with them.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int SLOWDOWN = 4;
#else
inline constexpr int SLOWDOWN = 1;
#endif

inline seconds wait_s(int s) { return seconds(s * SLOWDOWN); }

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

inline void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A large file written fast: one random mebibyte repeated, each copy stamped
// with its index, so a resume from a wrong offset cannot go unnoticed.
inline void write_big_file(const fs::path& p, std::uint64_t size, unsigned seed) {
    const std::size_t block = 1 << 20;
    std::string pattern = random_bytes(block, seed);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    for (std::uint64_t done = 0, index = 0; done < size; done += block, ++index) {
        std::string stamp = std::to_string(index) + ":";
        pattern.replace(0, stamp.size(), stamp);
        out.write(pattern.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block, size - done)));
    }
}

inline bool same_content(const fs::path& a, const fs::path& b) {
    return testing::run_quiet("cmp -s '" + a.string() + "' '" + b.string() + "'") == 0;
}

// Compares without printing the bytes: a failure shows only the sizes.
inline ::testing::AssertionResult holds(const fs::path& p, const std::string& expected) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return ::testing::AssertionFailure() << p << " is not a file";
    const std::string got = testing::read_file(p);
    if (got == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << p << " holds " << got.size() << " bytes that differ from the "
                                         << expected.size() << " expected";
}

// Every regular file and link under root, as paths relative to it.
inline std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec)) out.insert(it->path().lexically_relative(root).string());
    }
    return out;
}

// A partial file in the hidden folder of a receive folder, if any.
inline std::optional<fs::path> partial_in(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder / ".ondira-partial", ec))
        if (entry.path().extension() == ".part") return entry.path();
    return std::nullopt;
}

// One Ondira instance: its namespace, its own folders, its process. The
// process can be killed and started again on the same folders.
class Peer {
public:
    Peer(std::string ns, std::string name, std::string ip)
        : ns_(std::move(ns)), name_(std::move(name)), ip_(std::move(ip)) {
        fs::create_directories(home());
        fs::create_directories(config() / "Ondira");
    }
    ~Peer() { stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const std::string& name() const { return name_; }
    const std::string& ip() const { return ip_; }
    const std::string& ns() const { return ns_; }
    fs::path root() const { return dir_.path(); }
    fs::path home() const { return dir_.path() / "home"; }
    fs::path config() const { return dir_.path() / "config"; }
    fs::path downloads() const { return home() / "Downloads" / "Ondira"; }
    fs::path outbox() const { return dir_.path() / "out"; }
    HeadlessClient& client() { return *client_; }

    // Writes settings.json before start (the receive folder empty = default;
    // a send-rate limit when limit_mbits is not 0).
    void configure(bool auto_accept, const std::string& receive_folder = "", int limit_mbits = 0) {
        json s = {{"deviceName", name_},
                  {"receiveFolder", receive_folder},
                  {"autoDiscovery", true},
                  {"autoAccept", auto_accept},
                  {"theme", "dark"},
                  {"limitSpeed", limit_mbits > 0},
                  {"limitValue", limit_mbits > 0 ? limit_mbits : 250}};
        std::ofstream(config() / "Ondira" / "settings.json") << s.dump(2);
    }

    void start() { start_binary(ONDIRA_BINARY, {}); }
    // The test build as an older Ondira: it speaks and announces channel
    // version 1 only.
    void start_version1_only() { start_binary(ONDIRA_HEADLESS_TEST_BINARY, {{"ONDIRA_TEST_VERSION1_ONLY", "1"}}); }
    // The test build as the Ondira before streams: versions 1 and 2 only.
    void start_version2_only() { start_binary(ONDIRA_HEADLESS_TEST_BINARY, {{"ONDIRA_TEST_VERSION2_ONLY", "1"}}); }
    void start_binary(const std::string& binary, std::map<std::string, std::string> env,
                      const std::vector<std::string>& options = {}) {
        client_ = testing::headless_in_namespace(ns_, binary, home(), config(), name_, std::move(env), options);
    }
    void kill() {
        if (client_) {
            client_->process().signal(SIGKILL);
            client_->process().wait();
        }
        client_.reset();
    }
    void stop() {
        if (!client_) return;
        client_->process().signal(SIGTERM);
        if (!client_->process().wait_for(seconds(5))) client_->process().signal(SIGKILL);
        client_.reset();
    }
    bool running() { return client_ && client_->process().running(); }

    // The id under which this peer lists `other`, once it is online.
    std::string find(const Peer& other, seconds timeout = wait_s(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            json list = client_->request("discover_devices");
            if (list.contains("ok"))
                for (const auto& d : list["ok"])
                    if (d["name"] == other.name() && d["online"] == true) return d["id"].get<std::string>();
            std::this_thread::sleep_for(milliseconds(200));
        }
        return {};
    }

    json send(const std::string& id, const fs::path& path, const std::string& device,
              const std::optional<std::string>& session = std::nullopt, std::uint64_t count = 1,
              const std::optional<std::string>& rel_path = std::nullopt,
              std::optional<std::uint64_t> total = std::nullopt) {
        json args = {{"id", id}, {"path", path.string()}, {"deviceId", device}, {"count", count}};
        if (session) args["session"] = *session;
        if (rel_path) args["relPath"] = *rel_path;
        if (total) args["total"] = *total;
        return client_->request("send_file", args);
    }

    // Progress payloads of one transfer id, in the order they were printed.
    std::vector<json> progress_of(const std::string& id) const {
        std::vector<json> out;
        for (const auto& p : client_->events("transfer://progress"))
            if (p["id"] == id) out.push_back(p);
        return out;
    }
    std::optional<std::string> final_status(const std::string& id) const {
        for (const auto& p : progress_of(id))
            if (p["status"] != "transferring") return p["status"].get<std::string>();
        return std::nullopt;
    }
    bool wait_final(const std::string& id, seconds timeout) {
        return client_->wait_until([&] { return final_status(id).has_value(); }, timeout);
    }
    std::vector<json> incoming() const { return client_->events("transfer://incoming"); }
    // Waits for the newest reception announced under the header name `name`
    // to end; returns its final status. The sender's "completed" comes before
    // the receiver has verified and placed the file, so tests wait for this.
    std::optional<std::string> received(const std::string& name, seconds timeout) {
        std::optional<std::string> status;
        client_->wait_until(
            [&] {
                status.reset();
                for (const auto& in : incoming())
                    if (in["name"] == name) status = final_status(in["id"]);
                return status.has_value();
            },
            timeout);
        return status;
    }
    bool wait_incoming(std::size_t n, seconds timeout) {
        return client_->wait_until([&] { return incoming().size() >= n; }, timeout);
    }
    // Waits until every reception announced so far has ended.
    bool wait_all_received(seconds timeout) {
        return client_->wait_until(
            [&] {
                for (const auto& in : incoming())
                    if (!final_status(in["id"])) return false;
                return true;
            },
            timeout);
    }
    bool wait_prompt(std::size_t n, seconds timeout) {
        return client_->wait_until([&] { return client_->prompts().size() >= n; }, timeout);
    }
    // Answers the newest open question.
    void answer_last(bool accept) { client_->answer(client_->prompts().back()["prompt"].get<std::uint64_t>(), accept); }

    // Diagnostic lines printed so far, for failure messages.
    std::string diagnostics() {
        std::string out;
        if (!client_) return out;
        while (auto line = client_->process().read_error_line(milliseconds(20))) out += *line + "\n";
        return out;
    }

    json stats_file() const {
        std::ifstream in(config() / "Ondira" / "stats.json");
        json j = json::parse(in, nullptr, false);
        return j.is_discarded() ? json::object() : j;
    }
    // stats.json follows the counters within about a second of the last
    // completion (a lone one is written at once); true once `key` holds
    // `expected`.
    bool wait_stats_file(const std::string& key, std::uint64_t expected, seconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            json j = stats_file();
            if (j.contains(key) && j[key] == expected) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(50));
        }
    }

private:
    TempDir dir_{"ondira-system"};
    std::string ns_, name_, ip_;
    std::unique_ptr<HeadlessClient> client_;
};

// A private network with peers on it; peers stop before the network goes.
class System : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
        net_ = std::make_unique<TestNetwork>("syst");
        ASSERT_TRUE(net_->ok());
    }
    void TearDown() override {
        peers_.clear();
        net_.reset();
    }

    Peer& add_peer(const std::string& name, bool auto_accept = false, bool start = true) {
        int host = static_cast<int>(peers_.size()) + 1;
        std::string ns = net_->add_host(host);
        EXPECT_FALSE(ns.empty());
        peers_.push_back(std::make_unique<Peer>(ns, name, net_->ip(host)));
        Peer& p = *peers_.back();
        p.configure(auto_accept);
        if (start) p.start();
        return p;
    }
    // A namespace on the same network with no Ondira in it, for test clients.
    std::string add_bare_host(int host) { return net_->add_host(host); }
    TestNetwork& net() { return *net_; }

    std::unique_ptr<TestNetwork> net_;
    std::vector<std::unique_ptr<Peer>> peers_;
};

// Events of one transfer id are a well-formed sequence: transferring events
// with progress that never goes down, then exactly one final event.
inline void expect_ordered(const std::vector<json>& events, const std::string& final) {
    ASSERT_FALSE(events.empty());
    double last = -1;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["status"], "transferring") << events[i].dump();
        EXPECT_GE(events[i]["progress"].get<double>(), last);
        last = events[i]["progress"].get<double>();
    }
    EXPECT_EQ(events.back()["status"], final);
}

}  // namespace ondira::system_test
