// Loopback TCP connections and ready-made channels for the channel and
// session tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "transfer/channel/secure_channel.h"

namespace ondira::test {

// docs/protocol.md as written (empty, and a failure, when it is missing).
inline std::string protocol_document() {
    std::ifstream in(std::string(ONDIRA_SOURCE_DIR) + "/docs/protocol.md");
    EXPECT_TRUE(in) << "docs/protocol.md not found";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The same without spaces and line breaks, where a long hex value shows
// unbroken whatever lines the document wraps it into.
inline std::string protocol_document_unwrapped() {
    std::string doc;
    for (char c : protocol_document())
        if (c != ' ' && c != '\n') doc += c;
    return doc;
}

// Both ends of one TCP connection over 127.0.0.1: `client` connected, `server` accepted.
struct TcpPair {
    Socket client;
    Socket server;
};

inline TcpPair tcp_pair() {
    Result<Socket> listener = listen_tcp("127.0.0.1", 0, 4);
    EXPECT_TRUE(listener.ok()) << listener.error();
    Result<Socket> client = connect_tcp("127.0.0.1", listener->local_port(), std::chrono::milliseconds(5000));
    EXPECT_TRUE(client.ok()) << client.error();
    Result<Socket> server = accept_connection(*listener);
    EXPECT_TRUE(server.ok()) << server.error();
    // A test that goes wrong should fail, not hang.
    (void)client->set_read_timeout(std::chrono::milliseconds(10000));
    (void)server->set_read_timeout(std::chrono::milliseconds(10000));
    return {std::move(*client), std::move(*server)};
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> pattern(std::size_t len, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> out(len);
    for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return out;
}

// Channels for both roles under one fixed key, as a handshake would leave them.
inline SecureChannel fixed_channel(ChannelRole role, std::uint8_t key_byte = 0x42) {
    SecureChannel c;
    std::fill_n(c.key.data(), c.key.size(), key_byte);
    c.send_direction = role == ChannelRole::Sender ? 0 : 1;
    c.recv_direction = role == ChannelRole::Sender ? 1 : 0;
    return c;
}

// Writes `bytes` to `socket` from another thread (the reader may not be
// reading yet and a large write would block), then closes the sending
// direction so the reader sees end of stream after them.
class Feeder {
public:
    Feeder(Socket& socket, std::vector<std::uint8_t> bytes)
        : thread_([&socket, bytes = std::move(bytes)] {
              Status st = write_all(socket, bytes);
              EXPECT_TRUE(st.ok()) << st.error();
              socket.shutdown_write();
          }) {}
    ~Feeder() { thread_.join(); }

private:
    std::thread thread_;
};

// The raw bytes write_frame puts on the wire for each plaintext, in order.
inline std::vector<std::vector<std::uint8_t>> wire_frames(SecureChannel& writer,
                                                          const std::vector<std::vector<std::uint8_t>>& plaintexts) {
    TcpPair pair = tcp_pair();
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& p : plaintexts) {
        Status st = write_frame(writer, pair.client, p);
        EXPECT_TRUE(st.ok()) << st.error();
        std::vector<std::uint8_t> frame(4 + p.size() + GCM_TAG_LEN);
        SocketReader reader(pair.server);
        Result<ReadExact> got = read_exact(reader, frame);
        EXPECT_TRUE(got.ok() && got->complete);
        frames.push_back(std::move(frame));
    }
    return frames;
}

inline std::vector<std::uint8_t> concat(const std::vector<std::vector<std::uint8_t>>& parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace ondira::test
