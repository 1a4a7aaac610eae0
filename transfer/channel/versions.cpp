// Which handshake a connection speaks, and the version 2 handshake's I/O:
// the magic, then the three Noise messages, each after its length.
#include <openssl/crypto.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "transfer/channel/secure_channel.h"
#include "transfer/channel/stream_messages.h"
#include "transfer/crypto/noise_handshake.h"

namespace ondira {
namespace {

Status write_handshake_message(Socket& socket, std::span<const std::uint8_t> prefix,
                               const std::vector<std::uint8_t>& message) {
    std::vector<std::uint8_t> out(prefix.begin(), prefix.end());
    out.push_back(static_cast<std::uint8_t>(message.size()));
    out.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    out.insert(out.end(), message.begin(), message.end());
    return write_all(socket, out);
}

// The length is checked before any byte of the message is read: a peer
// cannot make us wait for, or hold, more than MAX_HANDSHAKE_MESSAGE bytes.
Result<std::vector<std::uint8_t>> read_handshake_message(ByteReader& reader) {
    std::array<std::uint8_t, HANDSHAKE_LENGTH_PREFIX> prefix{};
    Result<ReadExact> head = read_exact(reader, prefix);
    if (!head) return fail(head.error());
    if (!head->complete) return fail(SHORT_READ_ERROR);
    const std::size_t len = prefix[0] | std::size_t{prefix[1]} << 8;
    if (len > MAX_HANDSHAKE_MESSAGE) return fail(HANDSHAKE_MESSAGE_ERROR);
    std::vector<std::uint8_t> message(len);
    Result<ReadExact> body = read_exact(reader, message);
    if (!body) return fail(body.error());
    if (!body->complete) return fail(SHORT_READ_ERROR);
    return message;
}

// The frames' keys from Split(), and what the handshake proved.
Result<SecureChannel> finish(const NoiseXX& noise, ChannelRole role, int version) {
    SecureChannel channel;
    NoiseXX::Key from_sender{};
    NoiseXX::Key from_receiver{};
    if (!noise.split(from_sender, from_receiver) || !noise.remote_static()) return fail(HANDSHAKE_ERROR);
    const bool sender = role == ChannelRole::Sender;
    channel.key = sender ? from_sender : from_receiver;
    channel.recv_key = sender ? from_receiver : from_sender;
    channel.separate_recv_key = true;
    OPENSSL_cleanse(from_sender.data(), from_sender.size());
    OPENSSL_cleanse(from_receiver.data(), from_receiver.size());
    channel.send_direction = sender ? 0x00 : 0x01;
    channel.recv_direction = sender ? 0x01 : 0x00;
    channel.peer.version = version;
    channel.peer.static_key = *noise.remote_static();
    channel.peer.handshake_hash = noise.handshake_hash();
    return channel;
}

// The device's private key taken in once for every handshake of the
// process: taking a key in costs a scalar multiplication, a fifth of what a
// handshake computes. Held until another device key replaces it.
X25519Secret device_secret(const DeviceKeyPair& pair) {
    struct Held {
        std::mutex mutex;
        std::array<std::uint8_t, 32> private_key{};
        X25519Secret secret;
    };
    // Never destroyed: detached workers may still handshake at exit.
    static Held* held = new Held();
    std::lock_guard<std::mutex> lock(held->mutex);
    if (!held->secret || CRYPTO_memcmp(held->private_key.data(), pair.private_key.data(), 32) != 0) {
        held->secret = X25519Secret(pair.private_key);
        held->private_key = pair.private_key;
    }
    return held->secret.share();
}

// Version 3 runs the very handshake of version 2 under its own magic, which
// is also the prologue: a stream cannot be passed off as a version 2
// connection or the other way round.
std::span<const std::uint8_t> magic_of(int version) {
    return version == 3 ? std::span<const std::uint8_t>(VERSION3_MAGIC) : std::span<const std::uint8_t>(VERSION2_MAGIC);
}

Result<SecureChannel> sender_version2(Socket& socket, const DeviceKeyPair& own_key,
                                      const std::optional<PublicKey>& expected, ByteReader& reader, int version) {
    NoiseXX noise(NoiseXX::Role::Initiator, device_secret(own_key), magic_of(version));
    auto first = noise.write_message();
    if (!first) return fail(first.error());
    if (Status s = write_handshake_message(socket, magic_of(version), *first); !s) return fail(s.error());

    auto second = read_handshake_message(reader);
    if (!second) return fail(second.error());
    if (auto payload = noise.read_message(*second); !payload) return fail(payload.error());
    // Checked before the third message: an impostor does not even learn
    // who we are.
    if (expected && noise.remote_static() != expected) return fail(ErrorCode::peer_key_changed, PEER_KEY_MISMATCH_ERROR);

    auto third = noise.write_message();
    if (!third) return fail(third.error());
    if (Status s = write_handshake_message(socket, {}, *third); !s) return fail(s.error());
    return finish(noise, ChannelRole::Sender, version);
}

Result<SecureChannel> receiver_version2(Socket& socket, const DeviceKeyPair& own_key, ByteReader& reader,
                                        int version) {
    NoiseXX noise(NoiseXX::Role::Responder, device_secret(own_key), magic_of(version));
    auto first = read_handshake_message(reader);
    if (!first) return fail(first.error());
    if (auto payload = noise.read_message(*first); !payload) return fail(payload.error());

    auto second = noise.write_message();
    if (!second) return fail(second.error());
    if (Status s = write_handshake_message(socket, {}, *second); !s) return fail(s.error());

    auto third = read_handshake_message(reader);
    if (!third) return fail(third.error());
    if (auto payload = noise.read_message(*third); !payload) return fail(payload.error());
    return finish(noise, ChannelRole::Receiver, version);
}

}  // namespace

Result<SecureChannel> open_sender_channel(Socket& socket, const SenderChannelOptions& options,
                                          ByteReader& reader) {
    const bool version2 = options.own_key != nullptr && options.peer_speaks_version2;
    if (options.expected_peer_key && !version2) return fail(ErrorCode::peer_key_changed, PEER_UNPROVEN_ERROR);
    if (!version2) return establish_channel(socket, ChannelRole::Sender, reader);
    return sender_version2(socket, *options.own_key, options.expected_peer_key, reader, options.stream ? 3 : 2);
}

Result<SecureChannel> accept_receiver_channel(Socket& socket, const DeviceKeyPair* own_key,
                                              ByteReader& reader, bool streams) {
    if (own_key == nullptr) return establish_channel(socket, ChannelRole::Receiver, reader);
    std::array<std::uint8_t, VERSION2_MAGIC.size()> start{};
    Result<ReadExact> got = read_exact(reader, start);
    if (!got) return fail(got.error());
    if (!got->complete) return fail(SHORT_READ_ERROR);
    if (start == VERSION2_MAGIC) return receiver_version2(socket, *own_key, reader, 2);
    if (streams && start == VERSION3_MAGIC) return receiver_version2(socket, *own_key, reader, 3);
    return establish_channel(socket, ChannelRole::Receiver, reader, start);
}

}  // namespace ondira
