// The session protocol inside the channel: header frame, resume offset,
// data frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/crypto/sha256.h"

namespace ondira {

inline constexpr std::size_t CHUNK_SIZE = 65536;

// Error texts of the session layer. The first two are reported by the
// receiver, the last two by read_offset on the sending side.
inline constexpr char HEADER_MISSING_ERROR[] = "connexion fermée avant l'en-tête";
inline constexpr char SENDER_INTERRUPTED_ERROR[] = "connexion interrompue par l'expéditeur";
inline constexpr char OFFSET_MISSING_ERROR[] = "offset de reprise manquant";
inline constexpr char OFFSET_INVALID_ERROR[] = "offset de reprise invalide";
inline constexpr char RECEIVER_STOPPED_ERROR[] = "le destinataire a arrêté la réception";

struct TransferHeader {
    std::string name = "received.bin";
    std::uint64_t size = 0;
    std::string sha256;                  // empty: no verification
    std::optional<std::string> session;  // absent / null: none
    std::uint64_t count = 1;
    // Bytes of the whole send operation, when the sender knows them (a
    // later addition: absent from earlier senders' headers).
    std::optional<std::uint64_t> total;
    // In a stream only: an empty folder to create (size 0, no digest).
    bool folder = false;
};

// Compact JSON, keys in byte order: count, name, session, sha256, size, and
// total when known.
std::string write_header_json(const TransferHeader& header);
// Lenient reader: defaults for missing or mistyped keys; a value that is not
// an object yields all defaults. Fails only on text that is not JSON, with
// the JSON reader's error text.
Result<TransferHeader> read_header_json(std::string_view text);

// Why a receiver stops a file, written in place of the resume offset or
// once after it (a later addition). A plain refusal by the user is still a
// close without a frame, as earlier senders expect; a notice is for what
// they cannot tell apart from it (a full disk, an unwritable folder).
// Earlier senders take a notice in place of the offset for an invalid
// offset, and never read one that follows it.
struct StopNotice {
    ErrorCode reason = ErrorCode::unspecified;
    // With no_space: the bytes the receiver still needs, and has free.
    std::optional<std::uint64_t> needed{};
    std::optional<std::uint64_t> available{};
};
// The longest notice a reader takes; no notice of ours comes near it.
inline constexpr std::size_t STOP_NOTICE_LIMIT = 512;

// Compact JSON, keys in byte order: available and needed when known, reason.
std::string write_stop_json(const StopNotice& notice);
// A JSON object with a string "reason", at most STOP_NOTICE_LIMIT bytes;
// nothing for anything else. Figures that are not exact unsigned integers
// are left out; an unknown reason reads as unspecified.
std::optional<StopNotice> read_stop_json(std::string_view text);
Status write_stop(SecureChannel& channel, Socket& socket, const StopNotice& notice);

// The receiver's first frame: the offset, or the notice it wrote instead.
// End of stream is the refusal ("offset de reprise manquant", code refused),
// any other plaintext "offset de reprise invalide".
Result<std::variant<std::uint64_t, StopNotice>> read_receiver_answer(SecureChannel& channel, ByteReader& reader);
// The same where only an offset will do: a notice fails with its reason.
Result<std::uint64_t> read_offset(SecureChannel& channel, ByteReader& reader);
Status write_offset(SecureChannel& channel, Socket& socket, std::uint64_t offset);

}  // namespace ondira
