// The per-connection encrypted channel: the handshake (version 1, anonymous
// X25519, or version 2, mutually authenticated), then AES-256-GCM frames with
// counter nonces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "platform/socket.h"
#include "store/device_key.h"
#include "transfer/channel/peer_identity.h"

namespace ondira {

inline constexpr std::size_t MAX_FRAME_LEN = 262144;
inline constexpr std::size_t GCM_TAG_LEN = 16;

// Fixed HKDF labels of the channel key; every instance uses these bytes.
inline constexpr char CHANNEL_KEY_SALT[] = "ondira-salt-v1";
inline constexpr char CHANNEL_KEY_INFO[] = "ondira channel key";
static_assert(sizeof CHANNEL_KEY_SALT - 1 == 14);
static_assert(sizeof CHANNEL_KEY_INFO - 1 == 18);

// Error texts of the channel.
inline constexpr char FRAME_SIZE_ERROR[] = "trame chiffrée de taille invalide";
inline constexpr char DECRYPT_ERROR[] = "échec du déchiffrement (données altérées)";
inline constexpr char ENCRYPT_ERROR[] = "échec du chiffrement";
inline constexpr char SHORT_READ_ERROR[] = "connexion fermée par le pair au milieu d'un message";
inline constexpr char SHORT_WRITE_ERROR[] = "écriture impossible : aucun octet n'a été envoyé";
// Key agreement refused (no randomness, library failure, or a peer key that
// gives the all-zero shared secret).
inline constexpr char HANDSHAKE_ERROR[] = "échec de l'échange de clés";
// A send pinned to a key: the device does not speak version 2, so it cannot
// prove it holds that key; or it proved it holds another one. Either way no
// header has been sent.
inline constexpr char PEER_UNPROVEN_ERROR[] =
    "cet appareil ne peut pas prouver son identité (ancienne version) : rien n'a été envoyé";
inline constexpr char PEER_KEY_MISMATCH_ERROR[] =
    "la clé de cet appareil a changé : ce n'est peut-être pas votre appareil de confiance, rien n'a été envoyé";

enum class ChannelRole { Sender, Receiver };

struct SecureChannel {
    // The key of both directions (version 1), or of the frames this side
    // writes (version 2, where `recv_key` keys the frames it reads).
    SymmetricKey key;
    SymmetricKey recv_key;
    bool separate_recv_key = false;
    PeerIdentity peer;
    std::uint64_t send_counter = 0;
    std::uint64_t recv_counter = 0;
    std::uint8_t send_direction = 0;
    std::uint8_t recv_direction = 1;
    // Scratch space for outgoing frames (length, ciphertext, tag), reused so
    // that each frame goes out in one write without an allocation. Holds no
    // plaintext.
    std::vector<std::uint8_t> out_frame;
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

SymmetricKey derive_channel_key(std::span<const std::uint8_t, KEY_BYTES> shared_secret);

// The version 1 handshake alone, in either role.
Result<SecureChannel> establish_channel(Socket& socket, ChannelRole role);
// The same, reading the peer's key through `reader` (a reader that bounds
// the time the peer may take).
Result<SecureChannel> establish_channel(Socket& socket, ChannelRole role, ByteReader& reader);

// Version 1 for a receiver that has already read the first bytes of the
// peer's key (at most 32), looking for the version 2 magic.
Result<SecureChannel> establish_channel(Socket& socket, ChannelRole role, ByteReader& reader,
                                        std::span<const std::uint8_t> peer_key_start);

// What a version 2 sender writes first: a version 1 peer reads it as the
// start of a public key, a version 2 receiver as the version.
inline constexpr std::array<std::uint8_t, 8> VERSION2_MAGIC = {'O', 'N', 'D', 'I', 'R', 'A', '/', '2'};
// Each handshake message travels after its length, 2 bytes little-endian.
inline constexpr std::size_t HANDSHAKE_LENGTH_PREFIX = 2;

struct SenderChannelOptions {
    // This installation's key; without it only version 1 is spoken.
    const DeviceKeyPair* own_key = nullptr;
    // The device announced version 2 (its record says so).
    bool peer_speaks_version2 = false;
    // When set, the channel opens only to a peer that proves this key:
    // PEER_UNPROVEN_ERROR or PEER_KEY_MISMATCH_ERROR otherwise, before any
    // header (and, on a mismatch, before our own key is revealed).
    std::optional<PublicKey> expected_peer_key;
    // With version 2: open a version 3 stream (the device announced it).
    bool stream = false;
    // On a stream: the revision this side says it reads.
    int stream_revision = 2;
};

// The sender's side: version 2 when it has a key and the peer announced it,
// version 1 otherwise. The result's `peer` says which, and whom.
Result<SecureChannel> open_sender_channel(Socket& socket, const SenderChannelOptions& options, ByteReader& reader);
// The receiver's side on the shared port: version 2 (or 3, a stream, when
// `streams`) when the peer starts with that version's magic and `own_key`
// is set, version 1 otherwise. The result's `peer.version` says which. On a
// stream this side says it reads `stream_revision`.
Result<SecureChannel> accept_receiver_channel(Socket& socket, const DeviceKeyPair* own_key, ByteReader& reader,
                                              bool streams = true, int stream_revision = 2);

// Where frames are written: the socket itself (blocking writes under its
// write time-out), or a writer that watches the progress (progress_writer.h).
class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    virtual Status write_all(std::span<const std::uint8_t> bytes) = 0;
};

Status write_frame(SecureChannel& channel, Socket& socket, std::span<const std::uint8_t> plaintext);
Status write_frame(SecureChannel& channel, ByteWriter& writer, std::span<const std::uint8_t> plaintext);

enum class FrameRead { Frame, EndOfStream };
// On Frame, `plaintext` holds the frame's plaintext (resized; its capacity is
// reused between calls).
Result<FrameRead> read_frame(SecureChannel& channel, ByteReader& reader, std::vector<std::uint8_t>& plaintext);

}  // namespace ondira
