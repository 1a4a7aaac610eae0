/*
 * Runs the XX handshake as two mirrored state machines: both peers fold the same bytes into the
 * hash h_ and the same key agreements into the chaining key ck_, in the same order. Each
 * write_message on one side must be matched by read_message on the other, and both work through
 * index_, which says whose turn it is. Static keys and payloads pass through encrypt_and_hash or
 * decrypt_and_hash, which tie them to everything hashed so far. A failure in either call spoils
 * the object for good; after the third message split() turns ck_ into the two traffic keys.
 */
#include "transfer/crypto/noise_handshake.h"

#include <algorithm>

#include "platform/random.h"
#include "transfer/crypto/primitives.h"

namespace ondira {
namespace {

constexpr std::size_t KEY_LEN = 32;
constexpr std::size_t TAG_LEN = GCM_TAG_BYTES;
// The smallest message of each turn (empty payloads): e; e, ee, s, es; s, se.
constexpr std::size_t MIN_MESSAGE[3] = {KEY_LEN, KEY_LEN + KEY_LEN + TAG_LEN + TAG_LEN, KEY_LEN + TAG_LEN + TAG_LEN};

// Noise's HKDF with two outputs: HMAC(ck, ikm) is the temporary key, then
// output1 = HMAC(temp, 0x01), output2 = HMAC(temp, output1 || 0x02).
bool noise_hkdf(const SymmetricKey& chaining_key, std::span<const std::uint8_t> input, SymmetricKey& out1,
                SymmetricKey& out2) {
    SymmetricKey temp;
    Secret<KEY_LEN + 1> block;
    const std::uint8_t one = 0x01;
    bool ok = hmac_sha256(chaining_key, input, temp) && hmac_sha256(temp, {&one, 1}, out1);
    if (ok) {
        // The second HMAC input is 33 bytes: the 32 of out1, then 0x02.
        std::copy(out1.data(), out1.data() + KEY_LEN, block.data());
        block.data()[KEY_LEN] = 0x02;
        ok = hmac_sha256(temp, block, out2);
    }
    return ok;
}

// AESGCM's nonce in Noise: 32 zero bits, then the counter big-endian.
std::array<std::uint8_t, GCM_NONCE_LEN> cipher_nonce(std::uint64_t n) {
    std::array<std::uint8_t, GCM_NONCE_LEN> nonce{};
    // Bytes 0 to 3 stay zero. For n = 258, byte 10 is 0x01 and byte 11 is 0x02.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * (7 - i)));
    return nonce;
}

}  // namespace

NoiseXX::NoiseXX(Role role, std::span<const std::uint8_t, 32> static_private, std::span<const std::uint8_t> prologue)
    : NoiseXX(role, X25519Secret(static_private), prologue) {}

NoiseXX::NoiseXX(Role role, X25519Secret static_key, std::span<const std::uint8_t> prologue)
    : role_(role), s_key_(std::move(static_key)) {
    // A protocol name of at most 32 bytes is h itself, zero-padded.
    static_assert(NOISE_PROTOCOL_NAME.size() <= KEY_LEN);
    // The name has 28 characters, so the last four bytes of h_ keep their initial zeros.
    std::copy(NOISE_PROTOCOL_NAME.begin(), NOISE_PROTOCOL_NAME.end(), h_.begin());
    // ck_ must take h_ before the prologue is mixed in; later the two values diverge.
    ck_ = SymmetricKey(h_);
    // A constructor cannot return an error, so a failure here shows up as a failed first message.
    // Even an empty prologue changes h_, and peers with different prologues fail at the first
    // sealed field.
    if (!s_key_.public_key(s_public_) || !mix_hash(prologue)) spoil();
}

NoiseXX::~NoiseXX() { spoil(); }

// Final: nothing sets broken_ back to false. h_, index_ and the peer's public keys stay readable.
void NoiseXX::spoil() {
    broken_ = true;
    ck_.clear();
    k_.clear();
    s_key_.reset();
    e_private_.clear();
    e_key_.reset();
    has_key_ = false;
}

// Takes effect only if called before this side sends its e: message 1 for the initiator, message 2
// for the responder.
void NoiseXX::fix_ephemeral(std::span<const std::uint8_t, 32> ephemeral_private) {
    e_private_ = PrivateKey(ephemeral_private);
    e_fixed_ = true;
}

bool NoiseXX::draw_ephemeral() {
    if (!e_fixed_ && !random_bytes(e_private_.data(), e_private_.size())) return false;
    e_key_ = X25519Secret(e_private_);
    // From here on only e_key_ holds the ephemeral secret. If taking it in failed, e_key_ is empty
    // and public_key returns false.
    e_private_.clear();
    return e_key_.public_key(e_public_);
}

// Sets h to SHA-256(h || data).
bool NoiseXX::mix_hash(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> joined(h_.begin(), h_.end());
    joined.insert(joined.end(), data.begin(), data.end());
    return sha256(joined, h_);
}

bool NoiseXX::mix_key(std::span<const std::uint8_t> input) {
    SymmetricKey next_ck;
    SymmetricKey temp_k;
    bool ok = noise_hkdf(ck_, input, next_ck, temp_k);
    if (ok) {
        ck_ = std::move(next_ck);
        k_ = std::move(temp_k);
        has_key_ = true;
        // The nonce counter belongs to the key. Restarting at 0 is sound only because k_ has just
        // been replaced.
        n_ = 0;
    }
    return ok;
}

// Each side passes its own secret and the other's public key, so both reach the same shared value
// and the same ck_ and k_.
bool NoiseXX::dh_into_key(const X25519Secret& own, const PublicKey& peer_public) {
    SymmetricKey shared;
    return x25519_shared_secret(own, peer_public, shared) && mix_key(shared);
}

bool NoiseXX::encrypt_and_hash(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> sealed(plaintext.begin(), plaintext.end());
    // No key exists before the first agreement, so the payload of message 1 travels in clear and
    // is only hashed.
    if (has_key_) {
        sealed.resize(plaintext.size() + TAG_LEN);
        std::span<std::uint8_t, TAG_LEN> tag(sealed.data() + plaintext.size(), TAG_LEN);
        // h_ goes in as associated data before the ciphertext is mixed into it, the same value the
        // reader has when it opens the field.
        if (!aes256gcm_seal(k_, cipher_nonce(n_), plaintext, sealed.data(), tag, h_)) return false;
        ++n_;
    }
    out.insert(out.end(), sealed.begin(), sealed.end());
    return mix_hash(sealed);
}

bool NoiseXX::decrypt_and_hash(std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> opened(ciphertext.begin(), ciphertext.end());
    if (has_key_) {
        // Keeps the subtraction below from wrapping around.
        if (opened.size() < TAG_LEN) return false;
        const std::size_t text_len = opened.size() - TAG_LEN;
        std::span<const std::uint8_t, TAG_LEN> tag(ciphertext.data() + text_len, TAG_LEN);
        if (!aes256gcm_open(k_, cipher_nonce(n_), std::span<std::uint8_t>(opened.data(), text_len), tag, h_)) {
            // The buffer was decrypted in place before the tag was checked, so it may hold
            // unverified plaintext.
            wipe(opened);
            return false;
        }
        ++n_;
        opened.resize(text_len);
    }
    // h takes the ciphertext, computed before h changes.
    if (!mix_hash(ciphertext)) {
        wipe(opened);
        return false;
    }
    out = std::move(opened);
    return true;
}

Result<std::vector<std::uint8_t>> NoiseXX::write_message(std::span<const std::uint8_t> payload) {
    // Messages 0 and 2 are the initiator's, message 1 the responder's.
    const bool my_turn = (index_ % 2 == 0) == (role_ == Role::Initiator);
    // A call out of turn ends the handshake; it is not merely refused.
    if (broken_ || index_ >= 3 || !my_turn) {
        spoil();
        return fail(HANDSHAKE_STATE_ERROR);
    }
    std::vector<std::uint8_t> out;
    bool ok = true;
    if (index_ == 0 || index_ == 1) {  // e
        ok = draw_ephemeral();
        if (ok) {
            out.insert(out.end(), e_public_.begin(), e_public_.end());
            ok = mix_hash(e_public_);
        }
    }
    if (ok && index_ == 1) {
        // The order is part of the protocol: s is sealed under the key from ee, the payload under
        // the one from es.
        ok = dh_into_key(e_key_, *remote_ephemeral_) &&  // ee
             encrypt_and_hash(s_public_, out) &&         // s
             dh_into_key(s_key_, *remote_ephemeral_);    // es
    }
    if (ok && index_ == 2) {
        ok = encrypt_and_hash(s_public_, out) &&       // s
             dh_into_key(s_key_, *remote_ephemeral_);  // se
    }
    // Fields and tags take 32, 96 and 64 bytes, so the longest payloads are 992, 928 and 960
    // bytes.
    ok = ok && encrypt_and_hash(payload, out) && out.size() <= MAX_HANDSHAKE_MESSAGE;
    if (!ok) {
        spoil();
        return fail(HANDSHAKE_STATE_ERROR);
    }
    ++index_;
    return out;
}

Result<std::vector<std::uint8_t>> NoiseXX::read_message(std::span<const std::uint8_t> message) {
    const bool their_turn = (index_ % 2 == 0) == (role_ == Role::Responder);
    // index_ is tested before it indexes MIN_MESSAGE. The minimums of 32, 96 and 64 bytes
    // guarantee that the take() calls below stay within the message.
    if (broken_ || index_ >= 3 || !their_turn || message.size() > MAX_HANDSHAKE_MESSAGE ||
        message.size() < MIN_MESSAGE[index_]) {
        spoil();
        return fail(HANDSHAKE_MESSAGE_ERROR);
    }
    // Cuts n bytes off the front; what remains after the last cut is the payload.
    auto take = [&](std::size_t n) {
        std::span<const std::uint8_t> part = message.first(n);
        message = message.subspan(n);
        return part;
    };
    auto read_key = [&](std::span<const std::uint8_t> part) {
        PublicKey key{};
        std::copy(part.begin(), part.end(), key.begin());
        return key;
    };
    bool ok = true;
    if (index_ == 0 || index_ == 1) {  // e
        remote_ephemeral_ = read_key(take(KEY_LEN));
        ok = mix_hash(*remote_ephemeral_);
    }
    std::vector<std::uint8_t> opened;
    if (ok && index_ == 1) {
        ok = dh_into_key(e_key_, *remote_ephemeral_) &&          // ee
             decrypt_and_hash(take(KEY_LEN + TAG_LEN), opened);  // s
        // A key is set by now, so the 48 bytes taken open to exactly the 32 that read_key copies.
        if (ok) remote_static_ = read_key(opened);
        ok = ok && dh_into_key(e_key_, *remote_static_);  // es
    }
    if (ok && index_ == 2) {
        ok = decrypt_and_hash(take(KEY_LEN + TAG_LEN), opened);  // s
        if (ok) remote_static_ = read_key(opened);
        // The peer computed this with its static private key, so the payload tag checked next
        // proves that it holds that key.
        ok = ok && dh_into_key(e_key_, *remote_static_);  // se
    }
    std::vector<std::uint8_t> payload;
    ok = ok && decrypt_and_hash(message, payload);
    if (!ok) {
        spoil();
        return fail(HANDSHAKE_MESSAGE_ERROR);
    }
    ++index_;
    return payload;
}

bool NoiseXX::split(SymmetricKey& initiator_to_responder, SymmetricKey& responder_to_initiator) const {
    if (broken_ || index_ != 3) return false;
    // Both roles pass the outputs in the same order, so each side sends with the key the other
    // receives with.
    return noise_hkdf(ck_, {}, initiator_to_responder, responder_to_initiator);
}

}  // namespace ondira
