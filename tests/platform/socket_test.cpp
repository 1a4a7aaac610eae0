// The socket seam as both systems must keep it (this suite runs on Linux and
// under wine): a connection both ways and its end, the listener that owns
// its port, failures by code, time-outs, and the waits a waker can cut short.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <string>

namespace ondira {
namespace {

using namespace std::chrono_literals;

// A listener on a free loopback port with one connection to it, both ends.
struct Connected {
    Socket listener;
    Socket client;
    Socket server;
};

Connected connected() {
    Connected c;
    auto listener = listen_tcp("127.0.0.1", 0, 4);
    EXPECT_TRUE(listener.ok()) << listener.error();
    if (!listener) return c;
    c.listener = std::move(*listener);
    auto client = connect_tcp("127.0.0.1", c.listener.local_port(), 10s);
    EXPECT_TRUE(client.ok()) << client.error();
    auto server = accept_connection(c.listener);
    EXPECT_TRUE(server.ok()) << server.error();
    if (client) c.client = std::move(*client);
    if (server) c.server = std::move(*server);
    return c;
}

std::string receive_text(Socket& s, std::size_t size) {
    std::string out(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        auto n = s.recv_some(out.data() + got, size - got);
        if (!n || *n == 0) break;
        got += *n;
    }
    out.resize(got);
    return out;
}

TEST(Socket, ConnectionCarriesBytesBothWaysAndEndsWithTheWritingSide) {
    Connected c = connected();
    ASSERT_TRUE(c.client.valid() && c.server.valid());
    EXPECT_NE(c.listener.local_port(), 0);
    EXPECT_EQ(c.server.peer_ip(), "127.0.0.1");
    EXPECT_EQ(c.client.peer_ip(), "127.0.0.1");
    EXPECT_FALSE(c.server.readable_now());

    const std::string hello = "bonjour";
    ASSERT_EQ(*c.client.send_some(hello.data(), hello.size()), hello.size());
    EXPECT_TRUE(c.server.readable_within(10s));
    EXPECT_EQ(receive_text(c.server, hello.size()), hello);
    const std::string reply = "merci";
    auto taken = c.server.send_ready(reply.data(), reply.size(), 10s);
    ASSERT_TRUE(taken.ok()) << taken.error();
    ASSERT_EQ(*taken, reply.size());
    EXPECT_EQ(receive_text(c.client, reply.size()), reply);

    // The client stops sending but still reads.
    c.client.shutdown_write();
    char byte = 0;
    EXPECT_EQ(*c.server.recv_some(&byte, 1), 0u);
    ASSERT_TRUE(c.server.send_some("x", 1).ok());
    EXPECT_EQ(receive_text(c.client, 1), "x");
}

TEST(Socket, AListenerOwnsItsPort) {
    auto first = listen_tcp("127.0.0.1", 0, 4);
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = listen_tcp("127.0.0.1", first->local_port(), 4);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error_code(), ErrorCode::address_in_use) << second.error();
    EXPECT_FALSE(listen_tcp("not an address", 0, 4).ok());
}

TEST(Socket, FailuresCarryTheirCode) {
    std::uint16_t closed_port = 0;
    {
        auto gone = listen_tcp("127.0.0.1", 0, 4);
        ASSERT_TRUE(gone.ok()) << gone.error();
        closed_port = gone->local_port();
    }
    auto refused = connect_tcp("127.0.0.1", closed_port, 10s);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_code(), ErrorCode::unreachable) << refused.error();
    EXPECT_NE(refused.failure().os_error, 0);

    // A read held to a time-out, with nothing coming.
    Connected c = connected();
    ASSERT_TRUE(c.server.valid());
    ASSERT_TRUE(c.server.set_read_timeout(100ms).ok());
    char byte = 0;
    auto silent = c.server.recv_some(&byte, 1);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error_code(), ErrorCode::timed_out) << silent.error();
}

TEST(Socket, AWaitEndsWithBytesAWakeOrItsTime) {
    Connected c = connected();
    ASSERT_TRUE(c.server.valid());
    Waker waker;
    ASSERT_TRUE(waker.valid());

    EXPECT_EQ(wait_readable(c.server.native(), &waker, 50ms), WaitOutcome::timed_out);
    // A wake given before the wait is not lost, and stays until drained.
    waker.wake();
    EXPECT_EQ(wait_readable(c.server.native(), &waker, 10s), WaitOutcome::woken);
    EXPECT_EQ(wait_readable(c.server.native(), &waker, std::nullopt), WaitOutcome::woken);
    waker.drain();
    EXPECT_EQ(wait_readable(c.server.native(), &waker, 50ms), WaitOutcome::timed_out);

    ASSERT_TRUE(c.client.send_some("x", 1).ok());
    EXPECT_EQ(wait_readable(c.server.native(), &waker, 10s), WaitOutcome::ready);
    EXPECT_EQ(wait_readable(c.server.native(), nullptr, std::nullopt), WaitOutcome::ready);
}

TEST(Socket, AHangUpIsToldFromBytesSentOutOfTurn) {
    Connected c = connected();
    ASSERT_TRUE(c.server.valid());
    Waker waker;

    // Bytes the peer sends are no hang-up, and stay for the reader.
    ASSERT_TRUE(c.client.send_some("x", 1).ok());
    ASSERT_TRUE(c.server.readable_within(10s));
    EXPECT_EQ(wait_hangup(c.server, &waker, 300ms), WaitOutcome::timed_out);
    waker.wake();
    EXPECT_EQ(wait_hangup(c.server, &waker, 10s), WaitOutcome::woken);
    waker.drain();
    EXPECT_EQ(receive_text(c.server, 1), "x");

    // (Windows cannot see a close behind bytes still unread without reading
    // them: the close comes after the reader took them.)
    c.client.close();
    EXPECT_EQ(wait_hangup(c.server, &waker, 10s), WaitOutcome::ready);
}

}  // namespace
}  // namespace ondira
