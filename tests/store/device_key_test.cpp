/*
 * Checks load_or_create_device_key against the file it keeps in the fixture's temporary home: what
 * the first call stores, what later calls reuse, and which stored contents are thrown away. The
 * file holds the 32 raw private bytes and nothing else; the public half and the fingerprint are
 * derived from them.
 */
#include "store/device_key.h"

#include <sys/stat.h>

#include <regex>

#include "support/hex.h"
#include "temp_home.h"

namespace ondira {
namespace {

using testing::TempHome;
using DeviceKey = TempHome;

// Turns key bytes into a string so they can be compared with, or written as, file contents.
std::string raw(std::span<const std::uint8_t, 32> bytes) { return {bytes.begin(), bytes.end()}; }

TEST_F(DeviceKey, FirstStartStoresAKeyOnlyTheOwnerReadsAndLaterStartsReuseIt) {
    auto first = load_or_create_device_key();
    ASSERT_TRUE(first);
    const auto path = app_data() / "device_key";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps only the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file_bytes(path), raw(first->private_key));

    auto again = load_or_create_device_key();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->private_key, first->private_key);
    EXPECT_EQ(again->public_key, first->public_key);
    EXPECT_NE(first->public_key, first->private_key);
}

// The lengths are none, one byte short, one byte long, and 64, which is how long a key written as
// hex text would be. Such text is not decoded but replaced as well. The second load shows that the
// new key was stored and is not replaced again.
TEST_F(DeviceKey, AFileThatIsNotExactlyOneKeyIsReplacedByANewKey) {
    const auto path = app_data() / "device_key";
    for (std::string stored : {std::string(), std::string(31, 'k'), std::string(33, 'k'), std::string(64, '0')}) {
        SCOPED_TRACE(stored.size());
        write_file(path, stored);
        auto key = load_or_create_device_key();
        ASSERT_TRUE(key);
        EXPECT_EQ(file_bytes(path), raw(key->private_key));
        EXPECT_EQ(load_or_create_device_key()->public_key, key->public_key);
    }
}

TEST_F(DeviceKey, AStoredKeyGivesItsPublicHalfAndFingerprint) {
    // The X25519 key pair of RFC 7748, section 6.1 (Alice).
    const auto path = app_data() / "device_key";
    const auto secret = testing::key_of("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    write_file(path, raw(secret));
    auto key = load_or_create_device_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(testing::hex(key->public_key), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(file_bytes(path), raw(secret));  // a good key is never rewritten
    // SHA-256 of the public key begins 300c9c9603b92a4b.
    EXPECT_EQ(device_fingerprint(key->public_key), "300c 9c96 03b9 2a4b");
    // The fingerprint is four groups of four lowercase hex digits, so it shows the first 8 bytes
    // of the hash.
    EXPECT_TRUE(std::regex_match(device_fingerprint(std::array<std::uint8_t, 32>{}),
                                 std::regex("[0-9a-f]{4}( [0-9a-f]{4}){3}")));
}

}  // namespace
}  // namespace ondira
