// Which handshake a connection speaks, and the version 2 handshake's I/O:
// the magic, then the three Noise messages, each after its length.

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
    if (!TRY(read_exact(reader, prefix)).complete) return fail(ErrorCode::network_lost, SHORT_READ_ERROR);
    const std::size_t len = prefix[0] | std::size_t{prefix[1]} << 8;
    if (len > MAX_HANDSHAKE_MESSAGE) return fail(HANDSHAKE_MESSAGE_ERROR);
    std::vector<std::uint8_t> message(len);
    if (!TRY(read_exact(reader, message)).complete) return fail(ErrorCode::network_lost, SHORT_READ_ERROR);
    return message;
}

// The frames' keys from Split(), and what the handshake proved.
Result<SecureChannel> finish(const NoiseXX& noise, ChannelRole role, int version) {
    SecureChannel channel;
    SymmetricKey from_sender;
    SymmetricKey from_receiver;
    if (!noise.split(from_sender, from_receiver) || !noise.remote_static()) return fail(HANDSHAKE_ERROR);
    const bool sender = role == ChannelRole::Sender;
    channel.key = std::move(sender ? from_sender : from_receiver);
    channel.recv_key = std::move(sender ? from_receiver : from_sender);
    channel.separate_recv_key = true;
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
        PrivateKey private_key;
        X25519Secret secret;
    };
    // Never destroyed: detached workers may still handshake at exit.
    static Held* held = new Held();
    std::lock_guard<std::mutex> lock(held->mutex);
    if (!held->secret || held->private_key != pair.private_key) {
        held->secret = X25519Secret(pair.private_key);
        held->private_key = pair.private_key.copy();
    }
    return held->secret.share();
}

// Version 3 runs the very handshake of version 2 under its own magic, which
// is also the prologue: a stream cannot be passed off as a version 2
// connection or the other way round.
std::span<const std::uint8_t> magic_of(int version) {
    return version == 3 ? std::span<const std::uint8_t>(VERSION3_MAGIC) : std::span<const std::uint8_t>(VERSION2_MAGIC);
}

// On a stream, the second and third messages carry the revision each side
// reads (one byte); version 2 keeps its empty payloads.
std::vector<std::uint8_t> revision_payload(int version, int revision) {
    if (version != 3 || revision <= 1) return {};
    return {static_cast<std::uint8_t>(revision)};
}

Result<SecureChannel> sender_version2(Socket& socket, const DeviceKeyPair& own_key,
                                      const std::optional<PublicKey>& expected, ByteReader& reader, int version,
                                      int revision) {
    NoiseXX noise(NoiseXX::Role::Initiator, device_secret(own_key), magic_of(version));
    const auto first = TRY(noise.write_message());
    TRY(write_handshake_message(socket, magic_of(version), first));

    const auto second = TRY(read_handshake_message(reader));
    const std::vector<std::uint8_t> said = TRY(noise.read_message(second));
    // Checked before the third message: an impostor does not even learn
    // who we are.
    if (expected && noise.remote_static() != expected)
        return fail(ErrorCode::peer_key_changed, PEER_KEY_MISMATCH_ERROR);

    const auto third = TRY(noise.write_message(revision_payload(version, revision)));
    TRY(write_handshake_message(socket, {}, third));
    SecureChannel channel = TRY(finish(noise, ChannelRole::Sender, version));
    if (version == 3) channel.peer.stream_revision = stream_revision_of(said);
    return channel;
}

Result<SecureChannel> receiver_version2(Socket& socket, const DeviceKeyPair& own_key, ByteReader& reader, int version,
                                        int revision) {
    NoiseXX noise(NoiseXX::Role::Responder, device_secret(own_key), magic_of(version));
    const auto first = TRY(read_handshake_message(reader));
    (void)TRY(noise.read_message(first));

    const auto second = TRY(noise.write_message(revision_payload(version, revision)));
    TRY(write_handshake_message(socket, {}, second));

    const auto third = TRY(read_handshake_message(reader));
    const std::vector<std::uint8_t> said = TRY(noise.read_message(third));
    SecureChannel channel = TRY(finish(noise, ChannelRole::Receiver, version));
    if (version == 3) channel.peer.stream_revision = stream_revision_of(said);
    return channel;
}

}  // namespace

Result<SecureChannel> open_sender_channel(Socket& socket, const SenderChannelOptions& options, ByteReader& reader) {
    const bool version2 = options.own_key != nullptr && options.peer_speaks_version2;
    if (options.expected_peer_key && !version2) return fail(ErrorCode::peer_key_changed, PEER_UNPROVEN_ERROR);
    if (!version2) return establish_channel(socket, ChannelRole::Sender, reader);
    return sender_version2(socket, *options.own_key, options.expected_peer_key, reader, options.stream ? 3 : 2,
                           options.stream_revision);
}

Result<SecureChannel> accept_receiver_channel(Socket& socket, const DeviceKeyPair* own_key, ByteReader& reader,
                                              bool streams, int stream_revision) {
    if (own_key == nullptr) return establish_channel(socket, ChannelRole::Receiver, reader);
    std::array<std::uint8_t, VERSION2_MAGIC.size()> start{};
    if (!TRY(read_exact(reader, start)).complete) return fail(ErrorCode::network_lost, SHORT_READ_ERROR);
    if (start == VERSION2_MAGIC) return receiver_version2(socket, *own_key, reader, 2, 1);
    if (streams && start == VERSION3_MAGIC) return receiver_version2(socket, *own_key, reader, 3, stream_revision);
    return establish_channel(socket, ChannelRole::Receiver, reader, start);
}

}  // namespace ondira
