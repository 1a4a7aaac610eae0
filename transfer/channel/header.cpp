/*
 * Turns the session's messages into frame contents and back: the header and the stop notice as
 * JSON, the resume offset as eight raw bytes. The JSON functions work on text alone, while
 * write_stop, write_offset and the answer readers pass their bytes through write_frame and
 * read_frame. An offset and a notice can arrive in the same place, so read_receiver_answer tells
 * them apart by length first and by parsing second.
 */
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
    // Without a session the key is still written, as null; the reader's string test skips null, so
    // the field stays absent there.
    j["session"] = header.session ? Json(*header.session) : Json(nullptr);
    j["sha256"] = header.sha256;
    j["size"] = header.size;
    // Optional, so a receiver of an earlier version (which ignores unknown
    // keys) reads the header as before.
    if (header.total) j["total"] = *header.total;
    // Streams only; the key sorts before "name".
    if (header.folder) j["folder"] = true;
    // A name that is not valid UTF-8 must not throw; its bad bytes become
    // U+FFFD, the rest of the header is unchanged.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<TransferHeader> read_header_json(std::string_view text) {
    Json j;
    try {
        j = Json::parse(text);
    } catch (const Json::exception& e) {
        // Only a parse error gets this far as a failure; the lookups below test the type before
        // they convert, so a mistyped value cannot throw.
        return fail(e.what());
    }
    TransferHeader header;
    if (!j.is_object()) return header;
    // Only exact unsigned integers count: 10.0, -1 or 2^64 keep the default.
    auto unsigned_at = [&](const char* key, std::uint64_t fallback) {
        auto it = j.find(key);
        return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : fallback;
    };
    // The pointer leads into j, so the text has to be copied into the header before j goes away.
    auto string_at = [&](const char* key) -> const std::string* {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    if (const std::string* name = string_at("name")) header.name = *name;
    header.size = unsigned_at("size", header.size);
    if (const std::string* digest = string_at("sha256")) header.sha256 = *digest;
    if (const std::string* session = string_at("session")) header.session = *session;
    header.count = unsigned_at("count", header.count);
    if (auto it = j.find("folder"); it != j.end() && it->is_boolean()) header.folder = it->get<bool>();
    if (auto it = j.find("total"); it != j.end() && it->is_number_unsigned()) {
        header.total = it->get<std::uint64_t>();
    }
    return header;
}

std::string write_stop_json(const StopNotice& notice) {
    Json j = Json::object();
    if (notice.available) j["available"] = *notice.available;
    if (notice.needed) j["needed"] = *notice.needed;
    j["reason"] = reason_name(notice.reason);
    return j.dump();
}

std::optional<StopNotice> read_stop_json(std::string_view text) {
    // Tested before parsing, so an oversized text costs no parser work.
    if (text.size() > STOP_NOTICE_LIMIT) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // fails the next test.
    Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    auto reason = j.find("reason");
    if (reason == j.end() || !reason->is_string()) return std::nullopt;
    StopNotice notice;
    notice.reason = reason_code(reason->get_ref<const std::string&>());
    auto unsigned_at = [&](const char* key) -> std::optional<std::uint64_t> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<std::uint64_t>();
    };
    notice.available = unsigned_at("available");
    notice.needed = unsigned_at("needed");
    return notice;
}

Status write_stop(SecureChannel& channel, Socket& socket, const StopNotice& notice) {
    const std::string text = write_stop_json(notice);
    return write_frame(channel, socket, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Result<std::variant<std::uint64_t, StopNotice>> read_receiver_answer(SecureChannel& channel, ByteReader& reader) {
    std::vector<std::uint8_t> plaintext;
    if (TRY(read_frame(channel, reader, plaintext)) == FrameRead::EndOfStream)
        return fail(ErrorCode::refused, OFFSET_MISSING_ERROR);
    // Eight bytes are taken as an offset without trying JSON. No valid notice is that short: even
    // {"reason":""} has 13 bytes.
    if (plaintext.size() != 8) {
        auto notice = read_stop_json({reinterpret_cast<const char*>(plaintext.data()), plaintext.size()});
        if (!notice) return fail(OFFSET_INVALID_ERROR);
        return std::variant<std::uint64_t, StopNotice>(*notice);
    }
    std::uint64_t offset = 0;
    // Least significant byte first, so the loop starts at the last one. For 00 01 followed by six
    // zeros, offset becomes 1 at i = 1 and 256 at i = 0.
    for (int i = 7; i >= 0; --i) offset = offset << 8 | plaintext[static_cast<std::size_t>(i)];
    return std::variant<std::uint64_t, StopNotice>(offset);
}

Result<std::uint64_t> read_offset(SecureChannel& channel, ByteReader& reader) {
    const auto answer = TRY(read_receiver_answer(channel, reader));
    // The notice's figures are dropped here; a caller that wants needed and available has to use
    // read_receiver_answer.
    if (auto* notice = std::get_if<StopNotice>(&answer)) return fail(notice->reason, RECEIVER_STOPPED_ERROR);
    return std::get<std::uint64_t>(answer);
}

Status write_offset(SecureChannel& channel, Socket& socket, std::uint64_t offset) {
    std::array<std::uint8_t, 8> bytes{};
    // The same byte order as read_receiver_answer expects: 65536 puts a 1 in bytes[2] and zeros
    // elsewhere.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(offset >> (8 * i));
    return write_frame(channel, socket, bytes);
}

}  // namespace ondira
