// The handshake state of Noise_XX_25519_AESGCM_SHA256 (Noise Protocol
// Framework, revision 34): the symmetric state, its cipher state and the
// three messages of the XX pattern. No I/O: the caller moves the messages,
// which keeps the state machine testable with fixed keys and fuzzable.
//
//   -> e
//   <- e, ee, s, es
//   -> s, se
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/keys.h"
#include "transfer/crypto/primitives.h"

namespace ondira {

inline constexpr std::string_view NOISE_PROTOCOL_NAME = "Noise_XX_25519_AESGCM_SHA256";
// Longest handshake message this side writes or reads (payload included).
inline constexpr std::size_t MAX_HANDSHAKE_MESSAGE = 1024;

inline constexpr char HANDSHAKE_MESSAGE_ERROR[] = "message de poignée de main invalide";
inline constexpr char HANDSHAKE_STATE_ERROR[] = "échec de la poignée de main";

class NoiseXX {
public:
    enum class Role { Initiator, Responder };

    NoiseXX(Role role, std::span<const std::uint8_t, 32> static_private, std::span<const std::uint8_t> prologue);
    // With the static key taken in already (the device's, shared by every
    // handshake of the process).
    NoiseXX(Role role, X25519Secret static_key, std::span<const std::uint8_t> prologue);
    NoiseXX(const NoiseXX&) = delete;
    NoiseXX& operator=(const NoiseXX&) = delete;
    ~NoiseXX();  // wipes every secret

    // Uses this ephemeral private key instead of drawing one (worked
    // examples and tests only: a fixed ephemeral key forfeits forward secrecy).
    void fix_ephemeral(std::span<const std::uint8_t, 32> ephemeral_private);

    // The next message of this side with `payload`; fails out of turn, when
    // the result would exceed MAX_HANDSHAKE_MESSAGE, or when a key agreement
    // fails. After a failure the state is spent.
    Result<std::vector<std::uint8_t>> write_message(std::span<const std::uint8_t> payload = {});
    // Reads the peer's next message; its payload on success.
    Result<std::vector<std::uint8_t>> read_message(std::span<const std::uint8_t> message);

    // How many of the three messages have gone either way.
    int messages_done() const { return index_; }
    bool finished() const { return index_ == 3; }
    // Known once the peer's static key arrived (initiator: after message 2;
    // responder: after message 3).
    const std::optional<PublicKey>& remote_static() const { return remote_static_; }
    const Digest& handshake_hash() const { return h_; }
    // After the third message: the key of the initiator's frames, then the
    // responder's (Split()). False before that.
    bool split(SymmetricKey& initiator_to_responder, SymmetricKey& responder_to_initiator) const;

private:
    bool mix_hash(std::span<const std::uint8_t> data);
    bool mix_key(std::span<const std::uint8_t> input);
    bool encrypt_and_hash(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
    bool decrypt_and_hash(std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& out);
    bool dh_into_key(const X25519Secret& own, const PublicKey& peer_public);
    bool draw_ephemeral();
    void spoil();

    Role role_;
    int index_ = 0;
    bool broken_ = false;
    Digest h_{};
    SymmetricKey ck_;
    SymmetricKey k_;
    bool has_key_ = false;
    std::uint64_t n_ = 0;
    // Each own key is taken in once (its public half comes with it) and
    // serves every agreement it takes part in.
    X25519Secret s_key_;
    PublicKey s_public_{};
    PrivateKey e_private_;
    X25519Secret e_key_;
    PublicKey e_public_{};
    bool e_fixed_ = false;
    std::optional<PublicKey> remote_ephemeral_;
    std::optional<PublicKey> remote_static_;
};

}  // namespace ondira
