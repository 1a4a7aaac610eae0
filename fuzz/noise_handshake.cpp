// Arbitrary bytes as a version 2 peer's handshake messages. The first byte
// picks the side under test; the rest is cut into messages by the 2-byte
// little-endian lengths the wire uses. A receiver (responder) reads the
// first and third, a sender (initiator) reads the second, each answering in
// turn, so every message parser sees both garbage and states that passed
// the earlier checks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transfer/channel/secure_channel.h"
#include "transfer/crypto/noise_handshake.h"

namespace {

using namespace ondira;

constexpr std::array<std::uint8_t, 32> OWN_STATIC = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The next length-prefixed message of `data`, or nothing when it runs out.
bool next_message(std::span<const std::uint8_t>& data, std::span<const std::uint8_t>& message) {
    if (data.size() < HANDSHAKE_LENGTH_PREFIX) return false;
    std::size_t len = data[0] | std::size_t{data[1]} << 8;
    data = data.subspan(HANDSHAKE_LENGTH_PREFIX);
    if (len > data.size()) len = data.size();
    message = data.first(len);
    data = data.subspan(len);
    return true;
}

void check_result(const NoiseXX& noise) {
    if (!noise.finished()) return;
    SymmetricKey a, b;
    if (!noise.split(a, b) || !noise.remote_static()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool responder = data[0] & 1;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    NoiseXX noise(responder ? NoiseXX::Role::Responder : NoiseXX::Role::Initiator, OWN_STATIC, VERSION2_MAGIC);
    std::span<const std::uint8_t> message;
    if (!responder) {
        if (!noise.write_message()) return 0;
    }
    while (!noise.finished() && next_message(rest, message)) {
        auto payload = noise.read_message(message);
        if (!payload) break;
        if (payload->size() > MAX_HANDSHAKE_MESSAGE) __builtin_trap();
        if (!noise.finished() && !noise.write_message()) break;
    }
    check_result(noise);
    return 0;
}
