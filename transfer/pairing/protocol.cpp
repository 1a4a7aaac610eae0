/*
 * Runs both ends of a pairing in which two users compare six digits derived from the handshake
 * hash and two nonces. The initiator sends its claim, receives the responder's claim and
 * commitment, sends its own nonce, then checks the revealed nonce against the commitment. Both
 * ends then meet in compare_codes, which asks the local user and exchanges one-byte verdicts.
 * These steps must keep their order, since the commitment binds the responder only if it is held
 * before the initiator's nonce leaves. A success is only handed back to the caller;
 * remember_paired_device is the separate step that writes the trusted store.
 */
#include "transfer/pairing/protocol.h"

#include <openssl/evp.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/random.h"
#include "store/device_key.h"
#include "transfer/channel/header_limits.h"
#include "transfer/questions/watch.h"

namespace ondira {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A verdict travels as a one-byte frame. The receiving side tests only for the confirmed value, so
// a byte of any other value counts as a refusal.
constexpr std::uint8_t VERDICT_CONFIRMED = 0x01;
constexpr std::uint8_t VERDICT_REFUSED = 0x00;

// Hashes the parts back to back, with no lengths or separators. That stays unambiguous because
// each call passes one fixed label followed by fixed-size arrays, and the two labels differ, so a
// commitment and a code never hash the same input.
Digest sha256_of(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Digest out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    // Once ok is false the remaining digest calls are skipped, so a null ctx is not passed to
    // them; EVP_MD_CTX_free accepts null.
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    for (auto part : parts) ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
    EVP_MD_CTX_free(ctx);
    // Only an allocation failure gets here; a zero digest then fails the
    // commitment check instead of pairing on a made-up value.
    if (!ok) out.fill(0);
    return out;
}

// N counts the array's terminating zero, and N - 1 leaves it out of the hash: "ondira pairing
// code" has N = 20 and gives 19 bytes.
template <std::size_t N>
std::span<const std::uint8_t> label(const char (&text)[N]) {
    return {reinterpret_cast<const std::uint8_t*>(text), N - 1};
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A claim's id and name: texts within their bounds; an empty id is no id.
Result<PairingClaim> claim_of(const json& value) {
    // Text that failed to parse arrives as a discarded value, which is no object and is turned
    // away here.
    if (!value.is_object()) return fail(PAIRING_PROTOCOL_ERROR);
    auto id = value.find("id");
    auto name = value.find("name");
    if (id == value.end() || !id->is_string() || name == value.end() || !name->is_string())
        return fail(PAIRING_PROTOCOL_ERROR);
    PairingClaim claim{id->get<std::string>(), name->get<std::string>()};
    // The limits count bytes, not characters, and are inclusive: an id of 128 bytes passes, one of
    // 129 does not. An empty name is accepted.
    if (claim.id.empty() || claim.id.size() > PAIRING_ID_LIMIT || claim.name.size() > PAIRING_NAME_LIMIT)
        return fail(PAIRING_PROTOCOL_ERROR);
    return claim;
}

// One frame of at most PAIRING_MESSAGE_LIMIT bytes; the end of the stream
// means the other end gave up (or refused and closed).
Result<std::vector<std::uint8_t>> read_message(SecureChannel& channel, ByteReader& reader) {
    std::vector<std::uint8_t> frame;
    auto got = read_frame(channel, reader, frame);
    if (!got) return fail(ErrorCode::network_lost, PAIRING_GONE_ERROR);
    if (*got == FrameRead::EndOfStream) return fail(ErrorCode::network_lost, PAIRING_GONE_ERROR);
    if (frame.size() > PAIRING_MESSAGE_LIMIT) return fail(PAIRING_PROTOCOL_ERROR);
    return frame;
}

Result<PairingNonce> read_nonce(SecureChannel& channel, ByteReader& reader) {
    auto frame = read_message(channel, reader);
    if (!frame) return frame.failure();
    // The exact size keeps the copy below inside the frame; a shorter or longer frame ends the
    // pairing.
    if (frame->size() != 32) return fail(PAIRING_PROTOCOL_ERROR);
    PairingNonce n{};
    std::memcpy(n.data(), frame->data(), 32);
    return n;
}

Status write_bytes(SecureChannel& channel, Socket& socket, std::span<const std::uint8_t> bytes) {
    if (Status s = write_frame(channel, socket, bytes); !s) return fail(ErrorCode::network_lost, PAIRING_GONE_ERROR);
    return {};
}

Result<PairingNonce> fresh_nonce() {
    PairingNonce n{};
    // Without random bytes the attempt ends here rather than going on with the zeroed array.
    if (!random_bytes(n.data(), n.size())) return fail(HANDSHAKE_ERROR);
    return n;
}

// Whether `paired`, the entry under the id the peer claims, holds another
// key than the one the peer proved: such a pairing can never be stored.
bool held_by_another_key(const std::optional<TrustedDevice>& paired, const PublicKey& key) {
    return paired && paired->key != key;
}

// Shows the code, sends this user's verdict, then waits for the other's.
// Both verdicts travel whatever this user said, so the other screen closes
// at once on a refusal instead of waiting for its own time-out. A peer
// claiming an id paired under another key gets the question (its user
// learns why nothing comes of it) and a refusal, whatever the answer.
Status compare_codes(SecureChannel& channel, const PairingSide& side, const std::string& code,
                     const PairingClaim& peer) {
    // Both callers check static_key before coming here, which this dereference relies on.
    const PublicKey key = *channel.peer.static_key;
    // For the initiator this is a second lookup, which catches an entry added since its own check;
    // for the responder it is the first.
    const std::optional<TrustedDevice> paired = find_trusted_device(peer.id);
    const Answer answer = ask_while_connected(
        side.handle, side.socket, build_pairing_question(code, peer, side.peer_address, paired, key), side.user_time);
    // The peer left while the question was up, so no verdict is sent, and user_answered stays
    // unset because nobody answered.
    if (answer == Answer::Withdrawn) return fail(ErrorCode::refused, PAIRING_PEER_REFUSED_ERROR);
    if (side.progress) side.progress->user_answered = true;
    const bool taken = held_by_another_key(paired, key);
    if (taken) {
        const std::uint8_t refused = VERDICT_REFUSED;
        (void)write_bytes(channel, side.socket, {&refused, 1});
        return fail(ErrorCode::peer_key_changed, PAIRING_ID_TAKEN_ERROR);
    }
    const bool confirmed = answer == Answer::Accepted;
    const std::uint8_t verdict = confirmed ? VERDICT_CONFIRMED : VERDICT_REFUSED;
    // A confirmation that cannot be sent ends the pairing with the network error. A refusal stands
    // whether or not it was delivered, so its write failure is passed over and the refusal is
    // reported below.
    if (Status s = write_bytes(channel, side.socket, {&verdict, 1}); !s && confirmed) return s;
    if (!confirmed) return fail(ErrorCode::refused, PAIRING_REFUSED_ERROR);
    // The wait starts once this user has answered and must cover the other user's whole time: the
    // default 120 s plus the 15 s margin gives 135 000 ms.
    const std::chrono::milliseconds verdict_wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(side.user_time) + PAIRING_VERDICT_MARGIN;
    if (side.deadline) {
        side.deadline->restart(std::chrono::steady_clock::now() + verdict_wait, verdict_wait);
    } else {
        (void)side.socket.set_read_timeout(verdict_wait);
    }
    auto theirs = read_message(channel, side.reader);
    // The other end closing before its verdict is its refusal.
    if (!theirs && theirs.error_code() == ErrorCode::network_lost)
        return fail(ErrorCode::refused, PAIRING_PEER_REFUSED_ERROR);
    if (!theirs) return theirs.failure();
    if (theirs->size() != 1) return fail(PAIRING_PROTOCOL_ERROR);
    if ((*theirs)[0] != VERDICT_CONFIRMED) return fail(ErrorCode::refused, PAIRING_PEER_REFUSED_ERROR);
    return {};
}

}  // namespace

Digest pairing_commitment(const HandshakeHash& h, const PairingNonce& nr) {
    return sha256_of({label(PAIRING_COMMIT_LABEL), h, nr});
}

std::string pairing_code(const HandshakeHash& h, const PairingNonce& ni, const PairingNonce& nr) {
    // The initiator's nonce comes first whichever end computes this; swapping the two on one side
    // would give the users different codes.
    const auto digest = sha256_of({label(PAIRING_CODE_LABEL), h, ni, nr});
    // Digest bytes 87 D6 12 00 give 0x0012D687 = 1 234 567, whose remainder 234 567 is the code.
    // Each byte is widened to unsigned before its shift, so the top byte cannot run into a sign
    // bit.
    const std::uint32_t number = static_cast<std::uint32_t>(digest[0]) | static_cast<std::uint32_t>(digest[1]) << 8 |
                                 static_cast<std::uint32_t>(digest[2]) << 16 |
                                 static_cast<std::uint32_t>(digest[3]) << 24;
    std::string code = std::to_string(number % 1'000'000);
    // std::to_string writes no leading zeros, so they are put back: 42 gets four and becomes
    // "000042". The remainder has at most six digits, so the subtraction cannot wrap.
    return std::string(6 - code.size(), '0') + code;
}

std::string write_pairing_request(const PairingClaim& self) {
    ordered_json j = ordered_json::object();
    j["pair"] = 1;
    j["id"] = self.id;
    j["name"] = self.name;
    // The replace handler substitutes invalid UTF-8 in the name or id; the default handler would
    // throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Result<PairingClaim>> read_pairing_request(std::string_view frame) {
    // A file header is never a pairing request, however it fails to parse:
    // its own reader says what is wrong with it.
    if (frame.find("\"pair\"") == std::string_view::npos) return std::nullopt;
    json value = json::parse(frame.begin(), frame.end(), nullptr, /*allow_exceptions=*/false);
    if (!value.is_object() || !value.contains("pair")) return std::nullopt;
    // The size is tested only once the frame is known to be a pairing request, so a long file
    // header still goes to its own reader.
    if (frame.size() > PAIRING_MESSAGE_LIMIT || value["pair"] != 1)
        return Result<PairingClaim>(fail(PAIRING_PROTOCOL_ERROR));
    return claim_of(value);
}

Result<PairedPeer> pair_as_initiator(SecureChannel& channel, const PairingSide& side) {
    if (channel.peer.version != 2 || !channel.peer.static_key) return fail(PAIRING_UNSUPPORTED_ERROR);
    const HandshakeHash& h = channel.peer.handshake_hash;
    const std::string request = write_pairing_request(side.self);
    if (Status s = write_bytes(channel, side.socket, bytes_of(request)); !s) return s.failure();

    auto reply = read_message(channel, side.reader);
    if (!reply) return reply.failure();
    json value = json::parse(reply->begin(), reply->end(), nullptr, /*allow_exceptions=*/false);
    auto peer = claim_of(value);
    if (!peer) return peer.failure();
    // Before the code: the device the user chose, under a key that may hold
    // its id, or nothing.
    if (!side.expected_peer_id.empty() && peer->id != side.expected_peer_id)
        return fail(ErrorCode::invalid_input, PAIRING_OTHER_ID_ERROR);
    // Stops before any nonce is exchanged or the user is asked, since the result could not be
    // stored anyway.
    if (held_by_another_key(find_trusted_device(peer->id), *channel.peer.static_key))
        return fail(ErrorCode::peer_key_changed, PAIRING_ID_TAKEN_ERROR);
    auto commit_it = value.find("commit");
    if (commit_it == value.end() || !commit_it->is_string()) return fail(PAIRING_PROTOCOL_ERROR);
    auto commitment = key_from_hex(commit_it->get<std::string>());
    if (!commitment) return fail(PAIRING_PROTOCOL_ERROR);

    // Drawn and sent only after the commitment has been parsed: a responder that saw ni first
    // could search for an nr that yields a code it wants.
    auto ni = fresh_nonce();
    if (!ni) return ni.failure();
    if (Status s = write_bytes(channel, side.socket, *ni); !s) return s.failure();
    auto nr = read_nonce(channel, side.reader);
    if (!nr) return nr.failure();
    // Recomputed with this end's own handshake hash, so a commitment made over another handshake
    // fails just as a changed nonce does.
    const auto expected = pairing_commitment(h, *nr);
    if (!same_bytes(expected, *commitment)) return fail(PAIRING_TAMPERED_ERROR);

    if (Status s = compare_codes(channel, side, pairing_code(h, *ni, *nr), *peer); !s) return s.failure();
    return PairedPeer{std::move(peer).value(), *channel.peer.static_key};
}

Result<PairedPeer> pair_as_responder(SecureChannel& channel, const PairingSide& side, const PairingClaim& request) {
    if (channel.peer.version != 2 || !channel.peer.static_key) return fail(PAIRING_UNSUPPORTED_ERROR);
    const HandshakeHash& h = channel.peer.handshake_hash;
    auto nr = fresh_nonce();
    if (!nr) return nr.failure();
    ordered_json reply = ordered_json::object();
    reply["id"] = side.self.id;
    reply["name"] = side.self.name;
    // Only the hash of nr leaves now; nr itself is held back until ni has arrived.
    reply["commit"] = key_to_hex(pairing_commitment(h, *nr));
    const std::string reply_text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    if (Status s = write_bytes(channel, side.socket, bytes_of(reply_text)); !s) return s.failure();

    auto ni = read_nonce(channel, side.reader);
    if (!ni) return ni.failure();
    if (Status s = write_bytes(channel, side.socket, *nr); !s) return s.failure();
    // Set only after nr has been written: from then on the other end can hold h, ni and nr, which
    // is all the code is made from.
    if (side.progress) side.progress->code_known = true;

    if (Status s = compare_codes(channel, side, pairing_code(h, *ni, *nr), request); !s) return s.failure();
    return PairedPeer{request, *channel.peer.static_key};
}

Result<TrustedDevice> remember_paired_device(const PairedPeer& peer, std::uint64_t now_ms) {
    // A new entry gets the same instant in both of its date fields.
    TrustedDevice d{peer.claim.id, peer.claim.name, peer.key, device_fingerprint(peer.key), now_ms, now_ms};
    // Another process may have paired that id meanwhile: still never replaced.
    if (Status added = add_trusted_device(d); !added) {
        if (added.error_code() == ErrorCode::peer_key_changed)
            return fail(ErrorCode::peer_key_changed, PAIRING_ID_TAKEN_ERROR);
        return added.failure();
    }
    return d;
}

std::uint64_t now_ms_since_epoch() {
    // The wall clock, not the steady clock used for deadlines, because stored dates must keep
    // their meaning across restarts.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

AcceptQuestion build_pairing_question(const std::string& code, const PairingClaim& peer,
                                      const std::string& peer_address, const std::optional<TrustedDevice>& paired,
                                      const PublicKey& key) {
    AcceptQuestion q;
    q.kind = "pair";
    q.code = code;
    q.title = PAIRING_TITLE;
    const std::string name = shown_name(peer.name);
    // "123456" becomes "123 456" in the message only; q.code keeps the unspaced digits.
    const std::string spaced = code.size() == 6 ? code.substr(0, 3) + " " + code.substr(3) : code;
    std::string note;
    // Three cases: an entry with another key warns that the pairing cannot succeed, an entry with
    // the same key recalls the name it is stored under, and no entry adds no note.
    if (held_by_another_key(paired, key)) {
        note = "\n\nAttention : cet appareil se présente comme « " + shown_name(paired->name) +
               " », déjà associé avec une autre clé. L'association ne peut pas aboutir tant que « " +
               shown_name(paired->name) + " » reste parmi vos appareils de confiance.";
    } else if (paired) {
        note = "\n\nCet appareil est déjà associé sous le nom « " + shown_name(paired->name) + " ».";
    }
    q.message = "Association avec « " + name + " » (" + peer_address + ")\n\nCode : " + spaced + note +
                "\n\nLe même code s'affiche-t-il sur les deux écrans ?";
    q.peer = peer_address;
    q.name = name;
    q.count = 0;
    return q;
}

}  // namespace ondira
