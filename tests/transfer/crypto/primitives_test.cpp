// Known-answer tests of the primitives against the published vectors, and the
// worked example of docs/protocol.md recomputed from its private keys.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "transfer/channel/header.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/channel_test_support.h"
#include "transfer/crypto/primitives.h"

namespace ondira {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

// Takes lowercase hex only: digits up to '9' count from '0', anything above counts from 'a', so
// "5d" gives 5 << 4 | 13 = 0x5d. Pairs are read while two digits remain, so an odd last digit is
// dropped without a word and empty text gives no bytes.
Bytes unhex(std::string_view hex) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0x0F];
    }
    return out;
}

Key key_of(std::string_view hex_text) {
    Bytes b = unhex(hex_text);
    Key k{};
    // A wrong length is reported without stopping, since the fatal ASSERT macros only work in
    // functions returning void. The copy takes the shorter length, so a short text leaves zeros at
    // the end and a long one can't overrun the key.
    EXPECT_EQ(b.size(), k.size());
    std::copy_n(b.begin(), std::min(b.size(), k.size()), k.begin());
    return k;
}

// A refused agreement fails the running test but still returns, so this suits only inputs that
// must succeed. The test of refused keys calls x25519_shared_secret itself.
Key x25519(const Key& scalar, const Key& u) {
    Key out{};
    EXPECT_TRUE(x25519_shared_secret(scalar, u, out));
    return out;
}

Key x25519_public(const Key& scalar) {
    Key out{};
    EXPECT_TRUE(x25519_public_key(scalar, out));
    return out;
}

TEST(Crypto, X25519MatchesRfc7748) {
    struct Case {
        const char* scalar;
        const char* u;
        const char* out;
    };
    // Section 5.2: the u-coordinate of the second vector has its top bit set,
    // which X25519 must ignore.
    const Case cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scalar);
        EXPECT_EQ(hex(x25519(key_of(c.scalar), key_of(c.u))), c.out);
    }

    // Section 5.2, iterated: k, u = X25519(k, u), k.
    Key k{};
    // 9 is the u-coordinate of the curve's base point, written little-endian, so it goes in byte
    // 0. The scalar and the point both start from it.
    k[0] = 9;
    Key u = k;
    for (int i = 1; i <= 1000; ++i) {
        // The old k has to become the next u, so the result waits in next until u has taken it;
        // writing straight to k would feed each result back as its own point.
        Key next = x25519(k, u);
        u = k;
        k = next;
        if (i == 1) {
            EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(Crypto, X25519DiffieHellmanExampleOfRfc7748) {
    const Key alice = key_of("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    const Key bob = key_of("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
    const Key alice_public = x25519_public(alice);
    const Key bob_public = x25519_public(bob);
    EXPECT_EQ(hex(alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(hex(x25519(alice, bob_public)), shared);
    EXPECT_EQ(hex(x25519(bob, alice_public)), shared);
}

// A key taken in once serves several agreements, through a second handle
// even after the first is dropped (the handshake shares the device's key
// between connections), and an empty handle fails without a result.
TEST(Crypto, X25519KeyTakenInOnceServesEveryAgreementThroughEachHandle) {
    const Key alice = key_of("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    const Key bob_public = key_of("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    X25519Secret first(alice);
    X25519Secret second = first.share();
    Key own_public{};
    ASSERT_TRUE(first.public_key(own_public));
    EXPECT_EQ(hex(own_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    Key out{};
    ASSERT_TRUE(x25519_shared_secret(first, bob_public, out));
    EXPECT_EQ(hex(out), shared);
    // second has to keep working from here on, so it must hold the key in its own right rather
    // than look at it through first.
    first.reset();
    EXPECT_FALSE(first);
    for (int i = 0; i < 2; ++i) {
        out = Key{};
        ASSERT_TRUE(x25519_shared_secret(second, bob_public, out));
        EXPECT_EQ(hex(out), shared);
    }
    // Filled with a non-zero byte first, so that the zeros expected after the failure can only
    // come from the failing call.
    out.fill(0xAA);
    EXPECT_FALSE(x25519_shared_secret(first, bob_public, out));
    EXPECT_EQ(out, Key{});
    EXPECT_FALSE(first.share());
}

// A clamped X25519 scalar is a multiple of 8, and the points with u = 0 and u = 1 have orders that
// divide 8, so the product is zero whatever the secret. Such a shared value would hold nothing of
// the secret, which is why the call must return false.
TEST(Crypto, X25519RefusesLowOrderPeerKeys) {
    const Key secret = key_of("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    Key zero{};
    Key one{};
    one[0] = 1;
    for (const Key& peer : {zero, one}) {
        Key shared;
        shared.fill(0xAA);
        EXPECT_FALSE(x25519_shared_secret(secret, peer, shared));
        EXPECT_EQ(shared, Key{});  // nothing half-computed is left behind
    }
}

TEST(Crypto, HkdfSha256MatchesRfc5869TestCase1) {
    const Bytes ikm(22, 0x0b);
    const Bytes salt = unhex("000102030405060708090a0b0c");
    const Bytes info = unhex("f0f1f2f3f4f5f6f7f8f9");
    // 42 bytes is more than the 32 of one SHA-256 block of output, so the expansion has to chain a
    // second block and cut it to its first 10 bytes.
    Bytes okm(42);
    ASSERT_TRUE(hkdf_sha256(salt, ikm, info, okm));
    EXPECT_EQ(hex(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Crypto, Aes256GcmMatchesPublishedGcmVectors) {
    // Test cases 13, 14 and 15 of McGrew and Viega, "The Galois/Counter Mode
    // of Operation (GCM)" (256-bit key, 96-bit IV, no associated data).
    struct Case {
        const char* key;
        const char* iv;
        const char* plaintext;
        const char* ciphertext;
        const char* tag;
    };
    // The plaintexts are 0, 16 and 64 bytes long: the first exercises the tag alone, the second
    // one cipher block, the third four blocks under a counter that has to advance.
    const Case cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const Key key = key_of(c.key);
        Bytes iv = unhex(c.iv);
        std::span<const std::uint8_t, GCM_NONCE_LEN> nonce(iv.data(), GCM_NONCE_LEN);
        Bytes data = unhex(c.plaintext);
        std::array<std::uint8_t, GCM_TAG_BYTES> tag{};
        ASSERT_TRUE(aes256gcm_seal(key, nonce, data, data.data(), tag));  // in place
        EXPECT_EQ(hex(data), c.ciphertext);
        EXPECT_EQ(hex(tag), c.tag);

        ASSERT_TRUE(aes256gcm_open(key, nonce, data, tag));
        EXPECT_EQ(hex(data), c.plaintext);
        // Opening left the plaintext in data, so it is sealed again to have a ciphertext and tag
        // to spoil. The input is a temporary copy this time, which covers sealing from one buffer
        // into another.
        ASSERT_TRUE(aes256gcm_seal(key, nonce, Bytes(data), data.data(), tag));
        // One bit flipped in the last of the 16 tag bytes, with key, nonce and ciphertext
        // unchanged: a comparison that stopped early would accept it.
        tag[15] ^= 0x80;
        EXPECT_FALSE(aes256gcm_open(key, nonce, data, tag));
    }
}

TEST(Crypto, Sha256OfAbcAndOfNothing) {
    EXPECT_EQ(sha256_hex(test::bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Fed in pieces, and reused after finishing.
    Sha256 digest;
    digest.update(test::bytes_of("a"));
    digest.update(test::bytes_of("bc"));
    EXPECT_EQ(digest.finish_hex(), sha256_hex(test::bytes_of("abc")));
    // Finishing also starts the digest afresh: the second call returns the hash of no input, with
    // nothing left of "abc".
    EXPECT_EQ(digest.finish_hex(), sha256_hex({}));
}

// The values printed in docs/protocol.md. The test recomputes every one of
// them, and checks the document still shows them.
struct WorkedExample {
    const char* sender_secret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
    const char* receiver_secret = "5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6";
    const char* sender_public = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
    const char* receiver_public = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    const char* key = "fd21e21b32491c47f5c0be6e2dd21f8e3e0014fdbec1de7e645d00ac8370b773";
    const char* file = "bonjour\n";
    const char* header_json =
        "{\"count\":1,\"name\":\"bonjour.txt\",\"session\":null,\"sha256\":"
        "\"9cec0af545144159bac85c7b908d5e0b9b0ef961497401c5ad8da26f065ad926\",\"size\":8}";
    // The first four bytes are the length of what follows, little-endian: 94000000 is 0x94 = 148,
    // the 132 bytes of header_json plus a 16-byte tag. The whole frame is 152 bytes.
    const char* header_frame =
        "94000000464ca290638524c5e8ef6e3a3c653c69dd8c2f5075250197c4f08dbe"
        "545a6a3664e958437d0242ea6483a683a194dea8119e9ac2d06733f3dfc81893"
        "36bf3e41f1b6de1427d71a19e26874ad29c581631baadedc6ccbde349845b878"
        "0d681249594b9803c6b23e6b4ee98254fe17830aaa60d37c6b71c4c976db243d"
        "672dec08faef689feaeb9bb774b2dfbedfa6fcfd0ee22283";
    // 0x18 = 24 is 8 bytes of plaintext plus the 16-byte tag, here and in data_frame, since the
    // offset and the file are both 8 bytes long.
    const char* offset_frame = "1800000027c6703362f3ae2297a281a42008211d2647349f3acba171";
    const char* data_frame = "1800000087219be2e97c362fccf624a39d2d24d2c05e0f28f4826b2d";
};

TEST(Crypto, WorkedExampleOfTheProtocolDocument) {
    const WorkedExample ex;
    const Key sender_secret = key_of(ex.sender_secret);
    const Key receiver_secret = key_of(ex.receiver_secret);
    const Key sender_public = x25519_public(sender_secret);
    const Key receiver_public = x25519_public(receiver_secret);
    EXPECT_EQ(hex(sender_public), ex.sender_public);
    EXPECT_EQ(hex(receiver_public), ex.receiver_public);
    const Key shared = x25519(sender_secret, receiver_public);
    EXPECT_EQ(hex(shared), ex.shared);
    const SymmetricKey key = derive_channel_key(shared);
    EXPECT_EQ(hex(key), ex.key);

    // Only three fields are set; the count of 1 and the null session in the expected JSON come
    // from the defaults of TransferHeader.
    TransferHeader header;
    header.name = "bonjour.txt";
    header.size = std::string_view(ex.file).size();
    header.sha256 = sha256_hex(test::bytes_of(ex.file));
    const std::string header_json = write_header_json(header);
    EXPECT_EQ(header_json, ex.header_json);

    SecureChannel sender = test::fixed_channel(ChannelRole::Sender);
    // fixed_channel supplies the directions, 0 for what the sender sends and 1 for what the
    // receiver sends; its filler key is replaced by the derived one.
    sender.key = key.copy();
    SecureChannel receiver = test::fixed_channel(ChannelRole::Receiver);
    receiver.key = key.copy();
    // The header and the data go through the same sender channel in the order of a transfer, so
    // the data frame is that channel's second. Each wire_frames call opens its own connection,
    // while the channel passed by reference carries over.
    auto header_frame = test::wire_frames(sender, {test::bytes_of(header_json)})[0];
    auto offset_frame = test::wire_frames(receiver, {Bytes(8, 0)})[0];
    auto data_frame = test::wire_frames(sender, {test::bytes_of(ex.file)})[0];
    EXPECT_EQ(hex(header_frame), ex.header_frame);
    EXPECT_EQ(hex(offset_frame), ex.offset_frame);
    EXPECT_EQ(hex(data_frame), ex.data_frame);

    std::ifstream in(std::string(ONDIRA_SOURCE_DIR) + "/docs/protocol.md");
    ASSERT_TRUE(in) << "docs/protocol.md not found";
    std::stringstream text;
    text << in.rdbuf();
    // Long values may be wrapped in the document: compare without blanks.
    std::string doc;
    for (char c : text.str()) {
        if (c != ' ' && c != '\n') doc += c;
    }
    for (const char* value : {ex.sender_secret, ex.receiver_secret, ex.sender_public, ex.receiver_public, ex.shared,
                              ex.key, ex.header_frame, ex.offset_frame, ex.data_frame}) {
        EXPECT_NE(doc.find(value), std::string::npos) << "docs/protocol.md lacks " << value;
    }
    // These two are looked up in the text as written, not in doc, so a blank inside one would
    // still match; the document has to show each unbroken on one line.
    EXPECT_NE(text.str().find(std::string(CHANNEL_KEY_SALT)), std::string::npos);
    EXPECT_NE(text.str().find(std::string(CHANNEL_KEY_INFO)), std::string::npos);
}

}  // namespace
}  // namespace ondira
