#include "store/device_key.h"

#include <openssl/evp.h>

#include <memory>
#include <string_view>

#include "platform/files.h"
#include "platform/random.h"
#include "store/store_file.h"

namespace ondira {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// The stored private key, when the file holds exactly 32 bytes. Read into a
// buffer one byte larger, so a longer file shows as such.
std::shared_ptr<const DeviceKeyPair> read_device_key(const std::filesystem::path& path) {
    auto fd = open_read_only(path);
    if (!fd) return nullptr;
    Secret<KEY_BYTES + 1> buf;
    std::size_t got = 0;
    while (got < buf.size()) {
        auto n = read_descriptor(fd->get(), buf.data() + got, buf.size() - got);
        if (!n || *n == 0) break;
        got += *n;
    }
    fd->close();
    std::shared_ptr<const DeviceKeyPair> pair;
    if (got == KEY_BYTES)
        pair = device_key_from_private(std::span<const std::uint8_t, KEY_BYTES>(buf.data(), KEY_BYTES));
    return pair;
}

std::shared_ptr<const DeviceKeyPair> new_device_key() {
    PrivateKey secret;
    if (!random_bytes(secret.data(), secret.size())) return nullptr;
    return device_key_from_private(secret);
}

}  // namespace

std::shared_ptr<const DeviceKeyPair> device_key_from_private(std::span<const std::uint8_t, 32> private_key) {
    // The library keeps its copy in memory it clears when freed.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
    if (!key) return nullptr;
    auto pair = std::make_shared<DeviceKeyPair>();
    pair->private_key = PrivateKey(private_key);
    std::size_t len = pair->public_key.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), pair->public_key.data(), &len) != 1 || len != pair->public_key.size()) {
        return nullptr;
    }
    return pair;
}

std::shared_ptr<const DeviceKeyPair> load_or_create_device_key(const std::filesystem::path& path) {
    if (auto pair = read_device_key(path)) return pair;
    // Missing, cut short or grown: a key we cannot trust to be the one we
    // had. A new one means pairing again, nothing worse.
    auto pair = new_device_key();
    if (!pair) return nullptr;
    // Straight from the key's own bytes: no copy is left to wipe.
    const std::string_view bytes(reinterpret_cast<const char*>(pair->private_key.data()), pair->private_key.size());
    write_file_atomically(path, bytes);  // created with mode 0600
    return pair;
}

std::shared_ptr<const DeviceKeyPair> load_or_create_device_key() {
    auto path = app_data_file(DEVICE_KEY_FILE);
    if (!path) return new_device_key();
    return load_or_create_device_key(*path);
}

std::string device_fingerprint(const PublicKey& public_key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(public_key.data(), public_key.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len < 8) {
        return {};
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i > 0 && i % 2 == 0) out += ' ';
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0xF];
    }
    return out;
}

}  // namespace ondira
