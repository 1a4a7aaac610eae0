// The per-connection encrypted channel: anonymous X25519 handshake,
// HKDF-SHA256 key derivation, AES-256-GCM frames with counter nonces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "platform/socket.h"

namespace ondira {

inline constexpr std::size_t MAX_FRAME_LEN = 262144;
inline constexpr std::size_t GCM_TAG_LEN = 16;

enum class ChannelRole { Sender, Receiver };

struct SecureChannel {
    std::array<std::uint8_t, 32> key{};
    std::uint64_t send_counter = 0;
    std::uint64_t recv_counter = 0;
    std::uint8_t send_direction = 0;
    std::uint8_t recv_direction = 1;

    SecureChannel() = default;
    SecureChannel(SecureChannel&&) noexcept;
    SecureChannel& operator=(SecureChannel&&) noexcept;
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;
    ~SecureChannel();  // wipes the key
};

// Where frames are read from: the socket itself, or a buffered reader over it.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads at most len bytes; 0 means end of stream.
    virtual Result<std::size_t> read_some(void* buf, std::size_t len) = 0;
};

class SocketReader final : public ByteReader {
public:
    explicit SocketReader(Socket& s) : socket_(s) {}
    Result<std::size_t> read_some(void* buf, std::size_t len) override;

private:
    Socket& socket_;
};

// 8192-byte buffered reader; reads at least as large as its buffer bypass it
// and go straight to the socket, so bulk frames cost no extra copy.
class BufferedReader final : public ByteReader {
public:
    static constexpr std::size_t CAPACITY = 8192;
    explicit BufferedReader(ByteReader& inner) : inner_(inner) {}
    Result<std::size_t> read_some(void* buf, std::size_t len) override;

private:
    ByteReader& inner_;
    std::array<std::uint8_t, CAPACITY> buf_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Outcome of read_exact: all bytes, or the stream ended after `got` bytes.
struct ReadExact {
    bool complete = false;
    std::size_t got = 0;
};

Status write_all(Socket& socket, std::span<const std::uint8_t> bytes);
Result<ReadExact> read_exact(ByteReader& reader, std::span<std::uint8_t> out);

std::array<std::uint8_t, 32> derive_channel_key(const std::array<std::uint8_t, 32>& shared_secret);

Result<SecureChannel> establish_channel(Socket& socket, ChannelRole role);

Status write_frame(SecureChannel& channel, Socket& socket, std::span<const std::uint8_t> plaintext);

enum class FrameRead { Frame, EndOfStream };
// On Frame, `plaintext` holds the frame's plaintext (resized; its capacity is
// reused between calls).
Result<FrameRead> read_frame(SecureChannel& channel, ByteReader& reader,
                             std::vector<std::uint8_t>& plaintext);

}  // namespace ondira
