// Version 3: a whole batch over one connection. After the version 2
// handshake (under its own magic), every frame's plaintext starts with one
// byte that says what it is. The sender writes headers ahead of the data,
// the receiver answers each header (send from an offset, already there,
// refused, failed) and gives a receipt for each file whose data it read,
// once the file is verified and flushed. docs/protocol.md has the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace ondira {

// What a sender that streams writes first, in place of version 2's magic;
// it is also the handshake's prologue.
inline constexpr std::array<std::uint8_t, 8> VERSION3_MAGIC = {'O', 'N', 'D', 'I', 'R', 'A', '/', '3'};

enum class StreamType : std::uint8_t {
    // sender -> receiver
    header = 0x01,   // JSON, as a version 1 header
    data = 0x02,     // bytes of the file whose answer said "send"
    end = 0x03,      // that file's last byte is out (optionally its digest)
    abandon = 0x04,  // the sender gives that file up (cancelled there)
    // receiver -> sender
    answer = 0x11,   // to a header, in order
    receipt = 0x12,  // for a file whose data was asked for, in order
    room = 0x13,     // the figures of a "no space" answer or receipt (revision 2)
};

enum class AnswerKind : std::uint8_t {
    send = 0,           // data from `offset`, then end
    already_there = 1,  // same path, size and digest: no data, completed
    refused = 2,        // the batch is refused; the receiver closes
    failed = 3,         // this file cannot be taken (reason); the stream goes on
    // Revision 2, to a header without its digest: a file of that path and
    // size is there; the sender writes the header again, digest included.
    digest_first = 4,
};

struct StreamAnswer {
    std::uint32_t index = 0;
    AnswerKind kind = AnswerKind::send;
    ErrorCode reason = ErrorCode::unspecified;
    std::uint64_t offset = 0;
};

struct StreamReceipt {
    std::uint32_t index = 0;
    bool stored = false;  // verified, flushed and in place
    ErrorCode reason = ErrorCode::unspecified;
};

// What the next answer or receipt about `index` lacks room for: the bytes
// still needed and the bytes free on the receiver.
struct StreamRoom {
    std::uint32_t index = 0;
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
};

// The stream revision each side reads, said in its handshake payload
// (message 2 from the receiver, 3 from the sender; an empty payload is
// revision 1). Revision 2 adds a file's digest after its data, the answer
// "digest first" and the room message; each side writes them only to a
// peer that said it reads them.
inline constexpr std::uint8_t STREAM_REVISION = 2;
// The revision a handshake payload says (its first byte; 1 when empty).
std::uint8_t stream_revision_of(std::span<const std::uint8_t> payload);

// Bounds of a stream. Each side holds the other to them; a peer that
// exceeds one ends the stream.
// Files whose header is out and whose receipt (or final answer) is not in.
inline constexpr std::size_t STREAM_FILES_IN_FLIGHT = 128;
// Headers in one stream; a larger batch takes several streams.
inline constexpr std::size_t STREAM_FILE_LIMIT = 65536;
// A header's JSON (a name is at most 4096 bytes).
inline constexpr std::size_t STREAM_HEADER_LIMIT = 8192;
// Digest after a file's data: none, or the 32 bytes of its SHA-256.
inline constexpr std::size_t STREAM_DIGEST_LEN = 32;

inline constexpr std::size_t STREAM_ANSWER_LEN = 15;
inline constexpr std::size_t STREAM_RECEIPT_LEN = 7;
inline constexpr std::size_t STREAM_ROOM_LEN = 21;

inline constexpr char STREAM_MESSAGE_ERROR[] = "message de flux invalide";
inline constexpr char STREAM_ORDER_ERROR[] = "message de flux hors d'ordre";
inline constexpr char STREAM_BOUND_ERROR[] = "flux au-delà de ses limites";

// A reason as it travels (one byte) and back; an unknown byte reads as
// unspecified.
std::uint8_t reason_byte(ErrorCode code);
ErrorCode reason_from_byte(std::uint8_t byte);

std::vector<std::uint8_t> encode_header_message(std::string_view header_json);
std::vector<std::uint8_t> encode_end_message(std::span<const std::uint8_t> digest);
std::vector<std::uint8_t> encode_answer(const StreamAnswer& answer);
std::vector<std::uint8_t> encode_receipt(const StreamReceipt& receipt);
std::vector<std::uint8_t> encode_room(const StreamRoom& room);

// One message read from a frame's plaintext; `body` points into it (the
// header's JSON, the data bytes, the digest).
struct StreamMessage {
    StreamType type = StreamType::header;
    std::span<const std::uint8_t> body;
    StreamAnswer answer;
    StreamReceipt receipt;
    StreamRoom room;
};

// What the sender may write, checked for its type and size.
Result<StreamMessage> read_sender_message(std::span<const std::uint8_t> plaintext);
// What the receiver may write, checked for its type and size.
Result<StreamMessage> read_receiver_message(std::span<const std::uint8_t> plaintext);

}  // namespace ondira
