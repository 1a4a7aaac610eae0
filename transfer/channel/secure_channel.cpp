/*
 * Sets up an encrypted connection and carries frames over it. establish_channel swaps X25519
 * public keys, derives the channel key from the shared secret and gives the two ends opposite
 * direction bytes. After that write_frame seals and read_frame opens, each with a nonce built from
 * its own counter. No counter travels with a frame, so both ends must handle every frame exactly
 * once and in order; a lost or repeated one makes the next fail to open.
 */
#include "transfer/channel/secure_channel.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/random.h"
#include "transfer/crypto/primitives.h"

namespace ondira {
namespace {

static_assert(GCM_TAG_LEN == GCM_TAG_BYTES);

constexpr std::size_t LENGTH_PREFIX = 4;
// N must fit the 32-bit length field. GCM itself would allow 2^36 bytes, but a
// longer plaintext would be framed with a truncated length.
constexpr std::size_t MAX_WRITE_PLAINTEXT = std::size_t{UINT32_MAX} - GCM_TAG_LEN;

// Bytes 0 to 7 hold the counter, lowest first, bytes 8 to 10 stay zero and byte 11 is the
// direction. Counter 258 with direction 1 gives 02 01, nine zeros, 01. The direction keeps the two
// ends from sharing a nonce when they use one key with equal counters.
std::array<std::uint8_t, GCM_NONCE_LEN> frame_nonce(std::uint64_t counter, std::uint8_t direction) {
    std::array<std::uint8_t, GCM_NONCE_LEN> nonce{};
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    nonce[11] = direction;
    return nonce;
}

bool derive_key_into(std::span<const std::uint8_t, KEY_BYTES> shared_secret, SymmetricKey& key) {
    auto label = [](const char* text, std::size_t len) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text), len);
    };
    // The "- 1" leaves the terminating NUL out of salt and info; both ends must feed in identical
    // bytes to reach the same key.
    return hkdf_sha256(label(CHANNEL_KEY_SALT, sizeof CHANNEL_KEY_SALT - 1), shared_secret,
                       label(CHANNEL_KEY_INFO, sizeof CHANNEL_KEY_INFO - 1), key);
}

}  // namespace

Result<std::size_t> SocketReader::read_some(void* buf, std::size_t len) { return socket_.recv_some(buf, len); }

Result<std::size_t> BufferedReader::read_some(void* buf, std::size_t len) {
    if (pos_ == end_) {
        // Bypassing is allowed only while the buffer is empty, or newer bytes would overtake
        // buffered ones. With 100 bytes left, a read of 65536 returns those 100 and the next call
        // goes to inner_.
        if (len >= CAPACITY) return inner_.read_some(buf, len);
        Result<std::size_t> n = inner_.read_some(buf_.data(), CAPACITY);
        if (!n) return n;
        pos_ = 0;
        end_ = *n;
        if (end_ == 0) return std::size_t{0};
    }
    std::size_t take = std::min(len, end_ - pos_);
    std::memcpy(buf, buf_.data() + pos_, take);
    pos_ += take;
    return take;
}

Status write_all(Socket& socket, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::size_t step = std::min(bytes.size(), std::size_t{INT_MAX});
        const std::size_t sent = TRY(socket.send_some(bytes.data(), step));
        // Without this a socket that takes nothing would keep the loop spinning for ever.
        if (sent == 0) return fail(ErrorCode::network_lost, SHORT_WRITE_ERROR);
        bytes = bytes.subspan(sent);
    }
    return {};
}

// An early end of stream is a normal result, not a failure, so each caller decides what it means.
// An empty out is complete without any read.
Result<ReadExact> read_exact(ByteReader& reader, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const std::size_t n = TRY(reader.read_some(out.data() + got, out.size() - got));
        if (n == 0) return ReadExact{false, got};
        got += n;
    }
    return ReadExact{true, got};
}

SymmetricKey derive_channel_key(std::span<const std::uint8_t, KEY_BYTES> shared_secret) {
    SymmetricKey key;
    // HKDF over fixed inputs fails only when libcrypto itself is unusable;
    // handing back a predictable key instead would be far worse.
    if (!derive_key_into(shared_secret, key)) std::abort();
    return key;
}

// The reader here is unbuffered, so the handshake takes no byte beyond the peer's key and whatever
// follows stays in the socket for the next reader.
Result<SecureChannel> establish_channel(Socket& socket, ChannelRole role) {
    SocketReader reader(socket);
    return establish_channel(socket, role, reader);
}

Result<SecureChannel> establish_channel(Socket& socket, ChannelRole role, ByteReader& reader) {
    return establish_channel(socket, role, reader, {});
}

// peer_key_start holds the first bytes of the peer's key if the caller has already read them: with
// 5 given, 27 more are read. Only the receiver may pass any.
Result<SecureChannel> establish_channel(Socket& socket, ChannelRole role, ByteReader& reader,
                                        std::span<const std::uint8_t> peer_key_start) {
    // More than 32 bytes would also run past peer_public in the copy below.
    if (peer_key_start.size() > 32 || (role == ChannelRole::Sender && !peer_key_start.empty())) {
        return fail(HANDSHAKE_ERROR);
    }
    PrivateKey secret;
    SymmetricKey shared;
    PublicKey own_public{};
    PublicKey peer_public{};

    if (!random_bytes(secret.data(), secret.size())) return fail(HANDSHAKE_ERROR);
    // Taken in once for both its public half and the agreement.
    const X25519Secret own(secret);
    if (!own.public_key(own_public)) return fail(HANDSHAKE_ERROR);
    auto send_own = [&]() { return write_all(socket, own_public); };
    auto read_peer = [&]() -> Status {
        std::copy(peer_key_start.begin(), peer_key_start.end(), peer_public.begin());
        const ReadExact got =
            TRY(read_exact(reader, std::span<std::uint8_t>(peer_public).subspan(peer_key_start.size())));
        if (!got.complete) return fail(ErrorCode::network_lost, SHORT_READ_ERROR);
        return {};
    };
    // The connecting side speaks first.
    const bool sender = role == ChannelRole::Sender;
    // The order must be opposite at the two ends; if both read first, each would wait for the
    // other.
    TRY(sender ? send_own() : read_peer());
    TRY(sender ? read_peer() : send_own());

    if (!x25519_shared_secret(own, peer_public, shared)) {
        return fail(HANDSHAKE_ERROR);
    }
    SecureChannel channel;
    if (!derive_key_into(shared, channel.key)) return fail(HANDSHAKE_ERROR);
    // Mirrored, so what one end seals with 0 the other opens with 0.
    channel.send_direction = sender ? 0x00 : 0x01;
    channel.recv_direction = sender ? 0x01 : 0x00;
    return channel;
}

namespace {

class BlockingWriter final : public ByteWriter {
public:
    explicit BlockingWriter(Socket& socket) : socket_(socket) {}
    // The qualified name is needed, since the member write_all hides the free function.
    Status write_all(std::span<const std::uint8_t> bytes) override { return ondira::write_all(socket_, bytes); }

private:
    Socket& socket_;
};

}  // namespace

Status write_frame(SecureChannel& channel, Socket& socket, std::span<const std::uint8_t> plaintext) {
    BlockingWriter writer(socket);
    return write_frame(channel, writer, plaintext);
}

// Takes no lock, although send_counter and out_frame are shared by all writes on a channel, so
// calls must not overlap. A failed call has still used up a counter, so the peer could not open a
// later frame.
Status write_frame(SecureChannel& channel, ByteWriter& writer, std::span<const std::uint8_t> plaintext) {
    // Advanced before anything can fail, so a nonce is never used twice.
    const std::uint64_t counter = channel.send_counter++;
    // read_frame is stricter: it accepts 262144 bytes with the tag, so at most 262128 of
    // plaintext.
    if (plaintext.size() > MAX_WRITE_PLAINTEXT) return fail(ENCRYPT_ERROR);

    // The length covers ciphertext and tag but not the prefix itself. For 100 bytes of plaintext n
    // is 116, the prefix 74 00 00 00 and the whole frame 120 bytes.
    const std::size_t n = plaintext.size() + GCM_TAG_LEN;
    std::vector<std::uint8_t>& frame = channel.out_frame;
    frame.resize(LENGTH_PREFIX + n);
    for (std::size_t i = 0; i < LENGTH_PREFIX; ++i) frame[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::uint8_t* body = frame.data() + LENGTH_PREFIX;
    if (!aes256gcm_seal(channel.key, frame_nonce(counter, channel.send_direction), plaintext, body,
                        std::span<std::uint8_t, GCM_TAG_LEN>(body + plaintext.size(), GCM_TAG_LEN))) {
        return fail(ENCRYPT_ERROR);
    }
    // Length and body in one write: one segment on a TCP_NODELAY socket.
    return writer.write_all(frame);
}

// Until the length is accepted, plaintext keeps its old contents; a failure after that empties it.
Result<FrameRead> read_frame(SecureChannel& channel, ByteReader& reader, std::vector<std::uint8_t>& plaintext) {
    std::array<std::uint8_t, LENGTH_PREFIX> prefix{};
    const ReadExact head = TRY(read_exact(reader, prefix));
    if (!head.complete) return FrameRead::EndOfStream;

    // Widened before shifting, as a byte of 0x80 or more shifted by 24 would overflow int. In the
    // check below a length of 0 wraps to the largest value, so one comparison refuses both 0 and
    // anything above the limit.
    const std::uint32_t n = static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
                            static_cast<std::uint32_t>(prefix[2]) << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
    // Checked before anything is allocated or read: a peer cannot make us
    // reserve more than MAX_FRAME_LEN bytes.
    if (n - 1u > MAX_FRAME_LEN - 1u) return fail(FRAME_SIZE_ERROR);

    // Sized for the tag as well, since the frame is decrypted in place.
    plaintext.resize(n);
    Result<ReadExact> body = read_exact(reader, plaintext);
    if (!body || !body->complete) {
        plaintext.clear();
        return body ? fail(ErrorCode::network_lost, SHORT_READ_ERROR) : fail(body.failure());
    }
    const std::uint64_t counter = channel.recv_counter++;
    // Otherwise the subtraction below would wrap round.
    if (n < GCM_TAG_LEN) {
        plaintext.clear();
        return fail(DECRYPT_ERROR);
    }
    const std::size_t text_len = n - GCM_TAG_LEN;
    std::span<const std::uint8_t, GCM_TAG_LEN> tag(plaintext.data() + text_len, GCM_TAG_LEN);
    const auto& key = channel.separate_recv_key ? channel.recv_key : channel.key;
    if (!aes256gcm_open(key, frame_nonce(counter, channel.recv_direction),
                        std::span<std::uint8_t>(plaintext.data(), text_len), tag)) {
        // Never hand out bytes that failed authentication.
        plaintext.clear();
        return fail(DECRYPT_ERROR);
    }
    // Cuts off the tag. A frame of exactly 16 bytes leaves an empty plaintext and still counts as
    // Frame.
    plaintext.resize(text_len);
    return FrameRead::Frame;
}

}  // namespace ondira
