// Arbitrary bytes as the messages of a stream (version 3): cut into
// plaintexts by a 2-byte length before each, and every plaintext read as
// the sender's and as the receiver's. What a reader takes must encode back
// to the same bytes, and a header's body goes through the header's reader
// and its checks as a receiver would run them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "transfer/channel/header.h"
#include "transfer/channel/header_limits.h"
#include "transfer/channel/stream_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ondira;
    std::span<const std::uint8_t> rest(data, size);
    while (rest.size() >= 2) {
        const std::size_t n = std::min<std::size_t>(rest[0] | std::size_t{rest[1]} << 8, rest.size() - 2);
        const std::span<const std::uint8_t> plaintext = rest.subspan(2, n);
        rest = rest.subspan(2 + n);

        if (auto m = read_sender_message(plaintext)) {
            if (m->body.size() + 1 != plaintext.size()) __builtin_trap();
            if (m->type == StreamType::header) {
                const std::string_view text(reinterpret_cast<const char*>(m->body.data()), m->body.size());
                if (auto header = read_header_json(text)) {
                    (void)check_header_digest(header->sha256);
                    (void)check_header_name(header->name);
                    (void)write_header_json(*header);
                }
            }
        }
        if (auto m = read_receiver_message(plaintext)) {
            const std::vector<std::uint8_t> again = m->type == StreamType::answer    ? encode_answer(m->answer)
                                                    : m->type == StreamType::receipt ? encode_receipt(m->receipt)
                                                                                     : encode_room(m->room);
            // Only the reason byte may differ: an unknown one reads as 0.
            if (again.size() != plaintext.size()) __builtin_trap();
            for (std::size_t i = 0; i < again.size(); ++i) {
                const bool reason =
                    (m->type == StreamType::answer && i == 6) || (m->type == StreamType::receipt && i == 6);
                if (!reason && again[i] != plaintext[i]) __builtin_trap();
            }
        }
        // A handshake payload's revision is read from any bytes.
        if (stream_revision_of(plaintext) < 1) __builtin_trap();
    }
    return 0;
}
