// The channel between one user's processes: a request answered, a folder
// others may enter refused, and a listener that no silent, slow or
// flooding client holds up.
#include "platform/local_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.h"

namespace ondira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const LocalRequestLimits LIMITS{16, 300ms};

std::string answer_or_error(const Result<std::string>& answer) { return answer ? *answer : "error: " + answer.error(); }

// A raw client: connects, writes `bytes`, keeps the connection open.
int raw_client(const fs::path& socket_path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
}

class LocalChannel : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = LocalListener::open(folder_, "test.socket");
        ASSERT_TRUE(opened) << opened.error();
        listener_ = std::move(*opened);
        server_ = std::thread([this] {
            while (!stop_) {
                (void)listener_.serve_one(LIMITS, [this](std::string_view request) {
                    ++served_;
                    return request == "ping\n" ? std::string("pong\n") : std::string("?\n");
                });
            }
        });
    }
    void TearDown() override {
        stop_ = true;
        // One last request wakes the server out of its accept.
        (void)ask_local(folder_, "test.socket", "ping\n", 16, 2s);
        server_.join();
    }
    Result<std::string> ask(const std::string& request) { return ask_local(folder_, "test.socket", request, 16, 10s); }

    testing::TempDir dir_;
    fs::path folder_ = dir_.path() / "config" / "run";
    LocalListener listener_;
    std::thread server_;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
};

TEST_F(LocalChannel, AnswersInAFolderOnlyItsUserMayEnter) {
    struct stat st {};
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder_ / "test.socket").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto answer = ask("ping\n");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "pong\n");
    EXPECT_EQ(answer_or_error(ask("other\n")), "?\n");

    // Nobody at another name; a folder open to others is not trusted.
    EXPECT_EQ(ask_local(folder_, "nobody.socket", "ping\n", 16, 1s).error_code(), ErrorCode::not_found);
    ::chmod(folder_.c_str(), 0755);
    EXPECT_EQ(ask("ping\n").error_code(), ErrorCode::not_found);
    ::chmod(folder_.c_str(), 0700);
}

TEST_F(LocalChannel, SilentSlowAndOverlongClientsGoUnansweredAndHoldNothingUp) {
    const fs::path path = folder_ / "test.socket";
    // Silent, then dripping without a line break, then too long: each is
    // dropped within the listener's wait, and a request behind them is
    // still answered.
    const int silent = raw_client(path, "");
    const int drip = raw_client(path, "pin");
    const int flood = raw_client(path, std::string(4096, 'x') + "\n");
    ASSERT_GE(silent, 0);
    ASSERT_GE(drip, 0);
    ASSERT_GE(flood, 0);
    auto answer = ask("ping\n");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "pong\n");
    EXPECT_EQ(served_, 1) << "only the whole, short request was answered";
    for (int fd : {silent, drip, flood}) {
        char byte;
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "closed without an answer";
        ::close(fd);
    }
}

TEST_F(LocalChannel, ANewListenerTakesThePlaceOfOneThatDied) {
    // What a killed process leaves: the socket file, nobody behind it.
    const fs::path other = dir_.path() / "config" / "other";
    {
        auto first = LocalListener::open(other, "test.socket");
        ASSERT_TRUE(first) << first.error();
    }
    EXPECT_EQ(ask_local(other, "test.socket", "ping\n", 16, 1s).error_code(), ErrorCode::not_found);
    auto second = LocalListener::open(other, "test.socket");
    ASSERT_TRUE(second) << second.error();
    std::thread serve([&] { (void)second->serve_one(LIMITS, [](std::string_view) { return std::string("ok\n"); }); });
    EXPECT_EQ(answer_or_error(ask_local(other, "test.socket", "ping\n", 16, 10s)), "ok\n");
    serve.join();
}

TEST(LocalChannelPath, AFolderTooDeepForASocketAddressStillWorks) {
    testing::TempDir dir;
    const fs::path deep = dir.path() / std::string(60, 'a') / std::string(60, 'b') / "run";
    ASSERT_GE(deep.string().size(), sizeof(sockaddr_un::sun_path));
    auto listener = LocalListener::open(deep, "test.socket");
    ASSERT_TRUE(listener) << listener.error();
    std::thread serve([&] { (void)listener->serve_one(LIMITS, [](std::string_view) { return std::string("ok\n"); }); });
    EXPECT_EQ(answer_or_error(ask_local(deep, "test.socket", "ping\n", 16, 10s)), "ok\n");
    serve.join();
}

}  // namespace
}  // namespace ondira
