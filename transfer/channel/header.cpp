#include "transfer/channel/header.h"

#include <nlohmann/json.hpp>

namespace ondira {
namespace {

using Json = nlohmann::json;

}  // namespace

std::string write_header_json(const TransferHeader& header) {
    // nlohmann's object keeps its keys sorted by byte value, which is the
    // order the wire format asks for.
    Json j = Json::object();
    j["count"] = header.count;
    j["name"] = header.name;
    j["session"] = header.session ? Json(*header.session) : Json(nullptr);
    j["sha256"] = header.sha256;
    j["size"] = header.size;
    // Optional, so a receiver of an earlier version (which ignores unknown
    // keys) reads the header as before.
    if (header.total) j["total"] = *header.total;
    // A name that is not valid UTF-8 must not throw; its bad bytes become
    // U+FFFD, the rest of the header is unchanged.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<TransferHeader> read_header_json(std::string_view text) {
    Json j;
    try {
        j = Json::parse(text);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
    TransferHeader header;
    if (!j.is_object()) return header;
    // Only exact unsigned integers count: 10.0, -1 or 2^64 keep the default.
    auto unsigned_at = [&](const char* key, std::uint64_t fallback) {
        auto it = j.find(key);
        return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : fallback;
    };
    auto string_at = [&](const char* key) -> const std::string* {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    if (const std::string* name = string_at("name")) header.name = *name;
    header.size = unsigned_at("size", header.size);
    if (const std::string* digest = string_at("sha256")) header.sha256 = *digest;
    if (const std::string* session = string_at("session")) header.session = *session;
    header.count = unsigned_at("count", header.count);
    if (auto it = j.find("total"); it != j.end() && it->is_number_unsigned()) {
        header.total = it->get<std::uint64_t>();
    }
    return header;
}

Result<std::uint64_t> read_offset(SecureChannel& channel, ByteReader& reader) {
    std::vector<std::uint8_t> plaintext;
    if (TRY(read_frame(channel, reader, plaintext)) == FrameRead::EndOfStream) return fail(ErrorCode::refused, OFFSET_MISSING_ERROR);
    if (plaintext.size() != 8) return fail(OFFSET_INVALID_ERROR);
    std::uint64_t offset = 0;
    for (int i = 7; i >= 0; --i) offset = offset << 8 | plaintext[static_cast<std::size_t>(i)];
    return offset;
}

Status write_offset(SecureChannel& channel, Socket& socket, std::uint64_t offset) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(offset >> (8 * i));
    return write_frame(channel, socket, bytes);
}

}  // namespace ondira
