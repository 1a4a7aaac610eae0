// The session protocol inside the channel: header frame, resume offset,
// data frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

struct TransferHeader {
    std::string name = "received.bin";
    std::uint64_t size = 0;
    std::string sha256;                  // empty: no verification
    std::optional<std::string> session;  // absent / null: none
    std::uint64_t count = 1;
    // Bytes of the whole send operation, when the sender knows them (a
    // later addition: absent from earlier senders' headers).
    std::optional<std::uint64_t> total;
};

// Compact JSON, keys in byte order: count, name, session, sha256, size, and
// total when known.
std::string write_header_json(const TransferHeader& header);
// Lenient reader: defaults for missing or mistyped keys; a value that is not
// an object yields all defaults. Fails only on text that is not JSON, with
// the JSON reader's error text.
Result<TransferHeader> read_header_json(std::string_view text);

// read_frame, where end of stream gives "offset de reprise manquant" and a
// plaintext of another length than 8 "offset de reprise invalide".
Result<std::uint64_t> read_offset(SecureChannel& channel, ByteReader& reader);
Status write_offset(SecureChannel& channel, Socket& socket, std::uint64_t offset);

}  // namespace ondira
