/*
 * Turns the control messages of a version 3 stream into bytes and back, without touching the
 * socket or keeping any state between calls. The encoders build a whole frame plaintext, type byte
 * first and numbers little-endian, and the two readers accept only the types their side of the
 * stream may receive. Fixed-size messages are read by byte position, so each encoder's order of
 * writes must match the positions in read_receiver_message. Whether a message comes at the right
 * moment, or names a sensible index, is not checked here.
 */
#include "transfer/channel/stream_messages.h"

#include <algorithm>

namespace ondira {

namespace {

// The reasons as they travel. Fixed by the protocol: a value is never given
// another meaning, and a new one takes the next free byte.
struct ReasonWire {
    ErrorCode code;
    std::uint8_t byte;
};
// Searched in both directions, so codes and bytes must each stay unique for a reason to survive
// the round trip. A code left out of the table travels as 0 and arrives as unspecified.
constexpr ReasonWire REASON_BYTES[] = {
    {ErrorCode::unspecified, 0},         {ErrorCode::refused, 1},           {ErrorCode::no_space, 2},
    {ErrorCode::folder_not_writable, 3}, {ErrorCode::name_refused, 4},      {ErrorCode::network_lost, 5},
    {ErrorCode::unreachable, 6},         {ErrorCode::timed_out, 7},         {ErrorCode::cancelled, 8},
    {ErrorCode::digest_mismatch, 9},     {ErrorCode::peer_key_changed, 10}, {ErrorCode::address_in_use, 11},
    {ErrorCode::not_found, 12},          {ErrorCode::invalid_input, 13},
};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Starts from the last byte, the most significant: 34 12 gives 0x12 first, then 0x12 << 8 | 0x34 =
// 0x1234. Callers pass 4 or 8 bytes; beyond 8 the high bytes would be shifted out.
std::uint64_t get_le(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i > 0; --i) value = value << 8 | bytes[i - 1];
    return value;
}

Error malformed() { return fail(ErrorCode::invalid_input, STREAM_MESSAGE_ERROR); }

}  // namespace

std::uint8_t reason_byte(ErrorCode code) {
    for (const ReasonWire& r : REASON_BYTES)
        if (r.code == code) return r.byte;
    return 0;
}

ErrorCode reason_from_byte(std::uint8_t byte) {
    for (const ReasonWire& r : REASON_BYTES)
        if (r.byte == byte) return r.code;
    return ErrorCode::unspecified;
}

std::vector<std::uint8_t> encode_header_message(std::string_view header_json) {
    std::vector<std::uint8_t> out;
    out.reserve(1 + header_json.size());
    out.push_back(static_cast<std::uint8_t>(StreamType::header));
    out.insert(out.end(), header_json.begin(), header_json.end());
    return out;
}

// An empty digest gives the bare type byte, which means no digest. The length is not checked here,
// but read_sender_message refuses anything other than 0 or 32 bytes.
std::vector<std::uint8_t> encode_end_message(std::span<const std::uint8_t> digest) {
    std::vector<std::uint8_t> out(1 + digest.size());
    out[0] = static_cast<std::uint8_t>(StreamType::end);
    std::copy(digest.begin(), digest.end(), out.begin() + 1);
    return out;
}

// Type 1, index 4, kind 1, reason 1, offset 8: the 15 bytes of STREAM_ANSWER_LEN, which the reader
// demands exactly.
std::vector<std::uint8_t> encode_answer(const StreamAnswer& answer) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(StreamType::answer)};
    put_u32(out, answer.index);
    out.push_back(static_cast<std::uint8_t>(answer.kind));
    out.push_back(reason_byte(answer.reason));
    put_u64(out, answer.offset);
    return out;
}

std::vector<std::uint8_t> encode_receipt(const StreamReceipt& receipt) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(StreamType::receipt)};
    put_u32(out, receipt.index);
    // The byte is a failure flag, the reverse of the field: 0 means stored, 1 means not stored.
    out.push_back(receipt.stored ? 0 : 1);
    out.push_back(receipt.stored ? 0 : reason_byte(receipt.reason));
    return out;
}

std::vector<std::uint8_t> encode_room(const StreamRoom& room) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(StreamType::room)};
    put_u32(out, room.index);
    put_u64(out, room.needed);
    put_u64(out, room.available);
    return out;
}

// A first byte of 0 counts as revision 1, like an empty payload. Later bytes are ignored, and a
// value above STREAM_REVISION is returned as it is, not capped.
std::uint8_t stream_revision_of(std::span<const std::uint8_t> payload) {
    return payload.empty() || payload[0] == 0 ? 1 : payload[0];
}

Result<StreamMessage> read_sender_message(std::span<const std::uint8_t> plaintext) {
    if (plaintext.empty()) return malformed();
    StreamMessage message;
    // A view, not a copy: the message is valid only while the caller's plaintext buffer is left
    // unchanged.
    message.body = plaintext.subspan(1);
    const std::size_t n = message.body.size();
    switch (static_cast<StreamType>(plaintext[0])) {
        case StreamType::header:
            if (n == 0 || n > STREAM_HEADER_LIMIT) return malformed();
            message.type = StreamType::header;
            return message;
        case StreamType::data:
            if (n == 0) return malformed();
            message.type = StreamType::data;
            return message;
        case StreamType::end:
            if (n != 0 && n != STREAM_DIGEST_LEN) return malformed();
            message.type = StreamType::end;
            return message;
        case StreamType::abandon:
            if (n != 0) return malformed();
            message.type = StreamType::abandon;
            return message;
        // Also catches the receiver's own types, such as 0x11, when they come from the sender.
        default: return malformed();
    }
}

Result<StreamMessage> read_receiver_message(std::span<const std::uint8_t> plaintext) {
    if (plaintext.empty()) return malformed();
    StreamMessage message;
    message.body = plaintext.subspan(1);
    const auto type = static_cast<StreamType>(plaintext[0]);
    if (type == StreamType::answer) {
        if (plaintext.size() != STREAM_ANSWER_LEN) return malformed();
        const std::uint8_t kind = plaintext[5];
        // The kinds run from 0 to 4 without a gap, so one upper bound is enough before the cast. A
        // kind added after digest_first must move this bound, or it is refused.
        if (kind > static_cast<std::uint8_t>(AnswerKind::digest_first)) return malformed();
        message.type = type;
        message.answer.index = static_cast<std::uint32_t>(get_le(plaintext.subspan(1, 4)));
        message.answer.kind = static_cast<AnswerKind>(kind);
        message.answer.reason = reason_from_byte(plaintext[6]);
        message.answer.offset = get_le(plaintext.subspan(7, 8));
        return message;
    }
    if (type == StreamType::receipt) {
        if (plaintext.size() != STREAM_RECEIPT_LEN || plaintext[5] > 1) return malformed();
        message.type = type;
        message.receipt.index = static_cast<std::uint32_t>(get_le(plaintext.subspan(1, 4)));
        message.receipt.stored = plaintext[5] == 0;
        // The reason byte of a stored file is ignored, whatever the peer put there.
        message.receipt.reason = message.receipt.stored ? ErrorCode::unspecified : reason_from_byte(plaintext[6]);
        return message;
    }
    if (type == StreamType::room) {
        if (plaintext.size() != STREAM_ROOM_LEN) return malformed();
        message.type = type;
        message.room.index = static_cast<std::uint32_t>(get_le(plaintext.subspan(1, 4)));
        // The index fills bytes 1 to 4, needed 5 to 12 and available 13 to 20, which makes the 21
        // bytes checked above.
        message.room.needed = get_le(plaintext.subspan(5, 8));
        message.room.available = get_le(plaintext.subspan(13, 8));
        return message;
    }
    return malformed();
}

}  // namespace ondira
