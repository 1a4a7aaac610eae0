// Pairing two devices over an authenticated (version 2) channel: a
// commitment-based numeric comparison. The responder commits to its nonce
// before it sees the initiator's, so a device in the middle, which runs one
// handshake with each end and so holds two different handshake hashes, gets
// one guess at making the two six-digit codes equal, not a search for it.
// Each user compares the codes; both ends store the other's proven key only
// when both users confirmed.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/result.h"
#include "platform/socket.h"
#include "store/trusted_devices.h"
#include "transfer/channel/deadline_reader.h"
#include "transfer/channel/peer_identity.h"
#include "transfer/channel/secure_channel.h"

namespace ondira {

// Fixed labels hashed in front of the handshake hash (no terminating zero).
inline constexpr char PAIRING_COMMIT_LABEL[] = "ondira pairing commitment";
inline constexpr char PAIRING_CODE_LABEL[] = "ondira pairing code";

// How long a user has to compare the codes; the other end waits as long
// for its peer's verdict, plus a margin for the network.
inline constexpr std::chrono::seconds PAIRING_USER_TIME{120};
inline constexpr std::chrono::seconds PAIRING_VERDICT_MARGIN{15};
// Bounds of what a peer sends during pairing.
inline constexpr std::size_t PAIRING_MESSAGE_LIMIT = 4096;
inline constexpr std::size_t PAIRING_ID_LIMIT = 128;
inline constexpr std::size_t PAIRING_NAME_LIMIT = 256;

inline constexpr char PAIRING_TITLE[] = "Ondira — Association";
inline constexpr char PAIRING_UNSUPPORTED_ERROR[] = "Cet appareil ne prend pas en charge l'association";
inline constexpr char PAIRING_REFUSED_ERROR[] = "Association refusée";
inline constexpr char PAIRING_PEER_REFUSED_ERROR[] = "Association refusée sur l'autre appareil";
inline constexpr char PAIRING_TAMPERED_ERROR[] =
    "Association interrompue : l'échange a été altéré (un appareil s'interpose peut-être)";
inline constexpr char PAIRING_PROTOCOL_ERROR[] = "Association interrompue : réponse invalide de l'autre appareil";
inline constexpr char PAIRING_GONE_ERROR[] = "Association interrompue : l'autre appareil ne répond plus";
inline constexpr char PAIRING_OTHER_ID_ERROR[] =
    "Association interrompue : l'appareil a répondu sous un autre identifiant que celui de l'appareil choisi";
inline constexpr char PAIRING_ID_TAKEN_ERROR[] =
    "Association impossible : un appareil de confiance porte déjà cet identifiant avec une autre clé ; "
    "retirez-le des appareils de confiance (ondira trusted remove, ou « Gérer » dans la fenêtre) avant "
    "d'associer celui-ci";

// A nonce is no key: it travels, committed to first, then revealed.
using PairingNonce = std::array<std::uint8_t, KEY_BYTES>;
using HandshakeHash = Digest;

// SHA-256(PAIRING_COMMIT_LABEL || h || nr).
Digest pairing_commitment(const HandshakeHash& h, const PairingNonce& nr);
// Six decimal digits: the first 4 bytes of SHA-256(PAIRING_CODE_LABEL || h ||
// ni || nr) as a little-endian number, modulo 1 000 000, zero-padded.
std::string pairing_code(const HandshakeHash& h, const PairingNonce& ni, const PairingNonce& nr);

// Who a pairing message says it comes from (id and name are claims; the key
// is what the handshake proved).
struct PairingClaim {
    std::string id;
    std::string name;
};

// The initiator's first frame, in place of a file header:
// {"pair":1,"id":"…","name":"…"}. A file header never has the key "pair".
std::string write_pairing_request(const PairingClaim& self);
// Nothing when `frame` is not a pairing request (a file header); an error
// when it is one but malformed.
std::optional<Result<PairingClaim>> read_pairing_request(std::string_view frame);

struct PairedPeer {
    PairingClaim claim;
    PublicKey key{};
};

// How far a pairing came, for the bound on attempts (attempts.h): whether
// the other end could know the code, and whether this side's user answered.
struct PairingProgress {
    bool code_known = false;
    bool user_answered = false;
};

// Where the pairing ends: who this device is, who the other end is (its
// address, for the question), and who answers for the user.
struct PairingSide {
    const AppHandle& handle;
    Socket& socket;
    ByteReader& reader;
    PairingClaim self;
    std::string peer_address;
    std::chrono::milliseconds user_time = PAIRING_USER_TIME;
    // The initiator: the id of the device the user chose. A responder that
    // claims another id is not paired with (it could be any device taking
    // the identity of one already paired), and the entry stored is this id.
    std::string expected_peer_id{};
    // Filled in as the pairing goes, when set.
    PairingProgress* progress = nullptr;
    // The reader under `reader`, when it keeps a deadline: the exchange
    // before the code then stays under the deadline it was given, and the
    // wait for the other verdict gets one of its own, so a peer that sends
    // a byte at a time cannot hold the pairing (and its question slot)
    // for a read time-out per byte.
    DeadlineReader* deadline = nullptr;
};

// Both run after the handshake; `channel.peer` must be a version 2 identity
// (PAIRING_UNSUPPORTED_ERROR otherwise). Success means both users confirmed
// the same code; nothing is stored here (see remember_paired_device).
// The initiator sends the request itself.
Result<PairedPeer> pair_as_initiator(SecureChannel& channel, const PairingSide& side);
// The responder got `request` as the first frame.
Result<PairedPeer> pair_as_responder(SecureChannel& channel, const PairingSide& side, const PairingClaim& request);

// Stores the paired device (its proven key, claimed id and name, now as the
// pairing date) and gives the entry; PAIRING_ID_TAKEN_ERROR when the id is
// held by another key (never replaced).
Result<TrustedDevice> remember_paired_device(const PairedPeer& peer, std::uint64_t now_ms);

// Milliseconds since the epoch, for the store's dates.
std::uint64_t now_ms_since_epoch();

// The question each end shows with the code ("123 456" for reading).
// `paired`: the trusted entry that already holds the id the peer claims, if
// any; `key` the key the peer proved. The question then says so.
AcceptQuestion build_pairing_question(const std::string& code, const PairingClaim& peer,
                                      const std::string& peer_address,
                                      const std::optional<TrustedDevice>& paired = std::nullopt,
                                      const PublicKey& key = {});

}  // namespace ondira
