// Arbitrary bytes as the peer's side of an established channel: they are read
// as frames (through the buffered reader, in pieces of a fuzzed size), as a
// resume offset, and as a transfer header. The first byte picks the mode; in
// the "sealed" mode the rest is first wrapped in a valid frame, so that the
// header reader also sees plaintexts that passed authentication.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "transfer/channel/header.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/crypto/primitives.h"

namespace {

using namespace ondira;

class MemoryReader final : public ByteReader {
public:
    MemoryReader(std::span<const std::uint8_t> data, std::size_t piece) : data_(data), piece_(piece) {}
    Result<std::size_t> read_some(void* buf, std::size_t len) override {
        std::size_t n = std::min({len, piece_, data_.size()});
        if (n > 0) std::memcpy(buf, data_.data(), n);
        data_ = data_.subspan(n);
        return n;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t piece_;
};

SecureChannel fixed_channel() {
    SecureChannel c;
    std::array<std::uint8_t, 32> key;
    key.fill(0x42);
    c.key = decltype(c.key)(std::span<const std::uint8_t, 32>(key));
    c.send_direction = 0x01;
    c.recv_direction = 0x00;
    return c;
}

// A frame as the sender would write it for counter 0.
std::vector<std::uint8_t> seal_first_frame(std::span<const std::uint8_t> plaintext) {
    SecureChannel c = fixed_channel();
    std::array<std::uint8_t, GCM_NONCE_LEN> nonce{};
    const std::size_t n = plaintext.size() + GCM_TAG_LEN;
    std::vector<std::uint8_t> frame(4 + n);
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    std::span<std::uint8_t, GCM_TAG_BYTES> tag(frame.data() + 4 + plaintext.size(), GCM_TAG_BYTES);
    if (!aes256gcm_seal(c.key, nonce, plaintext, frame.data() + 4, tag)) __builtin_trap();
    return frame;
}

void read_all_frames(std::span<const std::uint8_t> stream, std::size_t piece) {
    SecureChannel channel = fixed_channel();
    MemoryReader memory(stream, piece);
    BufferedReader reader(memory);
    std::vector<std::uint8_t> plaintext;
    for (;;) {
        Result<FrameRead> r = read_frame(channel, reader, plaintext);
        if (plaintext.capacity() > MAX_FRAME_LEN) __builtin_trap();
        if (!r || *r == FrameRead::EndOfStream) break;
        if (plaintext.size() > MAX_FRAME_LEN - GCM_TAG_LEN) __builtin_trap();
        (void)read_header_json(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool sealed = data[0] & 1;
    const std::size_t piece = 1 + data[1] * 97u;  // 1 .. 24736 bytes per read
    std::span<const std::uint8_t> rest(data + 2, size - 2);

    (void)read_header_json(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    if (sealed) {
        read_all_frames(seal_first_frame(rest), piece);
    } else {
        read_all_frames(rest, piece);
        SecureChannel channel = fixed_channel();
        MemoryReader memory(rest, piece);
        (void)read_offset(channel, memory);
    }
    return 0;
}
