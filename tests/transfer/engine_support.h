// Shared pieces of the engine tests: a shell that records events and answers
// questions, temporary folders, a raw peer speaking the protocol by hand, a
// receiver served on a loopback port, and a capture of the "[net]" lines.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.h"
#include "platform/socket.h"
#include "store/stats.h"
#include "support/files.h"
#include "support/scoped_home.h"
#include "transfer/channel/header.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/receive/receiver.h"

namespace ondira::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

class FakeShell final : public ShellPort {
public:
    using EventHook = std::function<void(std::string_view, const nlohmann::ordered_json&)>;
    std::atomic<bool> answer{true};
    // How long the user takes to answer.
    std::atomic<int> answer_after_ms{0};
    // With `answer` true, a question that offers pairing is answered
    // "accept and pair".
    std::atomic<bool> pair{false};

    // Runs on the emitting thread before the event is recorded; a test may
    // block in it to hold the emitting transfer at that point.
    void set_on_event(EventHook hook) {
        std::lock_guard<std::mutex> g(mutex_);
        on_event_ = std::move(hook);
    }

    void emit_event(std::string_view name, const nlohmann::ordered_json& payload) override {
        EventHook hook;
        {
            std::lock_guard<std::mutex> g(mutex_);
            hook = on_event_;
        }
        if (hook) hook(name, payload);
        std::lock_guard<std::mutex> g(mutex_);
        events_.push_back({std::string(name), payload});
        changed_.notify_all();
    }

    QuestionAnswer ask(const AcceptQuestion& q) override {
        {
            std::lock_guard<std::mutex> g(mutex_);
            questions_.push_back(q);
            changed_.notify_all();
        }
        if (const int ms = answer_after_ms.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (!answer.load()) return QuestionAnswer::Refused;
        return pair.load() && !q.pair_device_id.empty() ? QuestionAnswer::AcceptedAndPair : QuestionAnswer::Accepted;
    }

    std::vector<RecordedEvent> events() {
        std::lock_guard<std::mutex> g(mutex_);
        return events_;
    }
    std::vector<AcceptQuestion> questions() {
        std::lock_guard<std::mutex> g(mutex_);
        return questions_;
    }

    // Events of one transfer id ("transfer://progress" and "transfer://incoming").
    std::vector<RecordedEvent> events_of(const std::string& id) {
        std::vector<RecordedEvent> out;
        for (auto& e : events())
            if (e.payload.value("id", "") == id) out.push_back(e);
        return out;
    }

    // Waits until pred(events) holds; false after the time-out.
    bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                    std::chrono::milliseconds timeout = 20s) {
        std::unique_lock<std::mutex> g(mutex_);
        return changed_.wait_for(g, timeout, [&] { return pred(events_); });
    }

    // The final status ("completed" / "failed") of id, waiting for it.
    std::string wait_final(const std::string& id, std::chrono::milliseconds timeout = 20s) {
        std::string status;
        wait_until(
            [&](const std::vector<RecordedEvent>& events) {
                for (auto& e : events) {
                    if (e.name != "transfer://progress" || e.payload["id"] != id) continue;
                    std::string s = e.payload["status"];
                    if (s != "transferring") status = s;
                }
                return !status.empty();
            },
            timeout);
        return status;
    }

    // Ids of the "transfer://incoming" notices, in order, waiting for n of them.
    std::vector<nlohmann::ordered_json> wait_incoming(std::size_t n, std::chrono::milliseconds timeout = 20s) {
        std::vector<nlohmann::ordered_json> out;
        wait_until(
            [&](const std::vector<RecordedEvent>& events) {
                out.clear();
                for (auto& e : events)
                    if (e.name == "transfer://incoming") out.push_back(e.payload);
                return out.size() >= n;
            },
            timeout);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::vector<AcceptQuestion> questions_;
    EventHook on_event_;
};

// The final status of the last reception named `name`, waiting for its
// notice and then for its end.
inline std::string final_of_reception(FakeShell& shell, const std::string& name) {
    std::string id;
    shell.wait_until([&](const std::vector<RecordedEvent>& events) {
        for (auto& e : events)
            if (e.name == "transfer://incoming" && e.payload["name"] == name) id = e.payload["id"];
        return !id.empty();
    });
    if (id.empty()) return "no incoming notice";
    return shell.wait_final(id);
}

inline AppHandle make_handle(std::shared_ptr<FakeShell> shell) { return AppHandle{std::move(shell), AppState{}}; }

using TempDir = ondira::testing::TempDir;

// Deterministic bytes that no two seeds share (xorshift, a word at a time).
inline std::vector<std::uint8_t> pattern_bytes(std::size_t len, std::uint8_t seed = 7) {
    std::vector<std::uint8_t> out(len);
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ (std::uint64_t{seed} << 32 | seed);
    for (std::size_t at = 0; at < len; at += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + at, &x, std::min<std::size_t>(8, len - at));
    }
    return out;
}

inline void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The whole file; empty when it cannot be read.
inline std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec) return {};
    std::vector<std::uint8_t> out(size);
    std::ifstream in(p, std::ios::binary);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

inline std::string hex_digest(const std::vector<std::uint8_t>& bytes) { return sha256_hex(bytes); }

// The header an honest sender writes for `content`.
inline TransferHeader header_for(const std::string& name, const std::vector<std::uint8_t>& content,
                                 std::optional<std::string> session = std::nullopt) {
    TransferHeader h;
    h.name = name;
    h.size = content.size();
    h.sha256 = hex_digest(content);
    h.session = std::move(session);
    return h;
}

// Everything under `root`, as paths relative to it, sorted. The receptions'
// partial folder is listed only by what it holds.
inline std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (auto& e : fs::recursive_directory_iterator(root, ec)) {
        std::string relative = fs::relative(e.path(), root).string();
        if (relative != ".ondira-partial") out.push_back(relative);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A connection to the loopback listener from another loopback address
// (127.0.0.0/8 all reaches this host), so one test can play many peers.
inline Result<Socket> connect_from(const std::string& source_ip, std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source_ip.c_str(), &from.sin_addr);
    if (::bind(s.native(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return fail(os_error_text(errno));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(s.native(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return fail(os_error_text(errno));
    return s;
}

// The sending side of the protocol spoken by hand, so a test can send any
// header, any bytes, and stop anywhere.
class RawSender {
public:
    explicit RawSender(std::uint16_t port, const std::string& source_ip = "127.0.0.1") {
        auto s = connect_from(source_ip, port);
        EXPECT_TRUE(s.ok()) << s.error();
        if (!s) return;
        socket_ = std::move(*s);
        (void)socket_.set_read_timeout(20s);
        auto c = establish_channel(socket_, ChannelRole::Sender);
        EXPECT_TRUE(c.ok()) << c.error();
        if (c) channel_ = std::move(*c);
    }

    void header(const std::string& json_text) {
        Status st =
            write_frame(channel_, socket_, {reinterpret_cast<const std::uint8_t*>(json_text.data()), json_text.size()});
        EXPECT_TRUE(st.ok()) << st.error();
    }
    void header(const TransferHeader& h) { header(write_header_json(h)); }

    Result<std::uint64_t> offset() {
        SocketReader reader(socket_);
        return read_offset(channel_, reader);
    }

    Status data(std::span<const std::uint8_t> bytes) { return write_frame(channel_, socket_, bytes); }

    // The stop notice the receiver wrote after the offset; nothing when it
    // closed without one.
    std::optional<StopNotice> notice() {
        SocketReader reader(socket_);
        std::vector<std::uint8_t> plaintext;
        auto got = read_frame(channel_, reader, plaintext);
        if (!got || *got == FrameRead::EndOfStream) return std::nullopt;
        return read_stop_json({reinterpret_cast<const char*>(plaintext.data()), plaintext.size()});
    }

    // Sends bytes in frames of at most `frame` bytes.
    void data_in_frames(std::span<const std::uint8_t> bytes, std::size_t frame = CHUNK_SIZE) {
        for (std::size_t at = 0; at < bytes.size(); at += frame) {
            Status st = data(bytes.subspan(at, std::min(frame, bytes.size() - at)));
            ASSERT_TRUE(st.ok()) << st.error();
        }
    }

    void close() { socket_.close(); }
    Socket& socket() { return socket_; }

private:
    Socket socket_;
    SecureChannel channel_;
};

// A receiver listening on a free loopback port, stopped and drained at the end.
class LoopbackReceiver {
public:
    explicit LoopbackReceiver(AppHandle handle, ReceiverLimits limits = {}) : handle_(std::move(handle)) {
        auto listener = listen_tcp("127.0.0.1", 0, LISTEN_BACKLOG);
        EXPECT_TRUE(listener.ok()) << listener.error();
        port_ = listener->local_port();
        thread_ = std::thread(serve_listener_with_limits, handle_, std::move(*listener), stop_, limits);
    }
    ~LoopbackReceiver() {
        stop_->store(true);
        { auto wake = connect_tcp("127.0.0.1", port_, 5000ms); }
        thread_.join();
        wait_idle();
    }
    // Waits until no handler runs any more.
    bool wait_idle(std::chrono::milliseconds timeout = 30s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (handle_.state.active_connections->load() != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    std::uint16_t port() const { return port_; }

private:
    AppHandle handle_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Runs handle_connection for the next connection to a private port on its own
// thread, so a test can read the handler's result once it is done.
class OneConnection {
public:
    explicit OneConnection(AppHandle handle, std::chrono::milliseconds opening_deadline = OPENING_DEADLINE) {
        auto listener = listen_tcp("127.0.0.1", 0, 4);
        EXPECT_TRUE(listener.ok()) << listener.error();
        port_ = listener->local_port();
        thread_ = std::thread([this, handle = std::move(handle), l = std::move(*listener), opening_deadline] {
            auto s = accept_connection(l);
            if (!s) return;
            Status st = handle_connection(handle, std::move(*s), opening_deadline);
            if (!st) error_ = st.error();
            ok_ = st.ok();
        });
    }
    ~OneConnection() { finish(); }
    // Waits for the handler; true when it succeeded.
    bool finish() {
        if (thread_.joinable()) thread_.join();
        return ok_;
    }
    const std::string& error() {
        finish();
        return error_;
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    std::thread thread_;
    bool ok_ = false;
    std::string error_;
};

// Sends what is written to standard error (the "[net]" lines) to a file for
// the life of the capture, then passes it on so nothing is lost.
class StderrCapture {
public:
    StderrCapture() {
        file_ = dir_.path() / "stderr.txt";
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        FILE* f = std::fopen(file_.c_str(), "w");
        ::dup2(::fileno(f), STDERR_FILENO);
        std::fclose(f);
    }
    ~StderrCapture() {
        restore();
        std::string text = this->text();
        if (!text.empty()) (void)!::write(STDERR_FILENO, text.data(), text.size());
    }
    std::string text() const {
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // How many lines start with `prefix`.
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        std::string t = text();
        std::size_t at = 0;
        while (at < t.size()) {
            std::size_t end = t.find('\n', at);
            if (end == std::string::npos) end = t.size();
            if (t.compare(at, prefix.size(), prefix) == 0) ++n;
            at = end + 1;
        }
        return n;
    }
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

private:
    TempDir dir_;
    fs::path file_;
    int saved_ = -1;
};

// Points the application-data folder (and HOME) into a temporary folder for
// the life of a test, before any thread that reads them starts.
class ScopedConfigHome {
public:
    explicit ScopedConfigHome(const fs::path& root) : home_(root) {
        fs::create_directories(root / "config");
        fs::create_directories(root / "home");
    }
    // The counters owed to this folder land in it before it goes, not in a
    // re-created one later.
    ~ScopedConfigHome() { flush_stats(); }

private:
    ondira::testing::ScopedHome home_;
};

}  // namespace ondira::test
