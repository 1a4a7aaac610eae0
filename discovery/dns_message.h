// DNS messages as multicast DNS uses them: header, questions and the record
// types a service browser meets (A, AAAA, PTR, SRV, TXT, NSEC; anything else
// kept as raw bytes). The parser treats every packet as hostile: lengths,
// counts and compression pointers are checked before anything is read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace ondira::mdns {

// A domain name as its labels. A label is raw bytes and may hold dots,
// spaces or UTF-8 (service instance names do), so names are never kept as
// dotted text inside the codec.
using DnsName = std::vector<std::string>;

namespace rr_type {
inline constexpr std::uint16_t A = 1;
inline constexpr std::uint16_t PTR = 12;
inline constexpr std::uint16_t TXT = 16;
inline constexpr std::uint16_t AAAA = 28;
inline constexpr std::uint16_t SRV = 33;
inline constexpr std::uint16_t NSEC = 47;
inline constexpr std::uint16_t ANY = 255;
}  // namespace rr_type

inline constexpr std::uint16_t CLASS_IN = 1;
inline constexpr std::uint16_t CLASS_ANY = 255;

namespace flag {
inline constexpr std::uint16_t RESPONSE = 0x8000;
inline constexpr std::uint16_t OPCODE_MASK = 0x7800;
inline constexpr std::uint16_t AUTHORITATIVE = 0x0400;
inline constexpr std::uint16_t TRUNCATED = 0x0200;
inline constexpr std::uint16_t RCODE_MASK = 0x000F;
}  // namespace flag

inline constexpr std::size_t MAX_LABEL_LENGTH = 63;
inline constexpr std::size_t MAX_NAME_LENGTH = 255;  // in wire form

struct Question {
    DnsName name;
    std::uint16_t type = 0;
    std::uint16_t rrclass = CLASS_IN;
    bool unicast_response = false;  // the top bit of the class ("QU")

    bool operator==(const Question&) const = default;
};

struct AData {
    std::array<std::uint8_t, 4> address{};
    bool operator==(const AData&) const = default;
};
struct AaaaData {
    std::array<std::uint8_t, 16> address{};
    bool operator==(const AaaaData&) const = default;
};
struct PtrData {
    DnsName target;
    bool operator==(const PtrData&) const = default;
};
struct SrvData {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    DnsName target;
    bool operator==(const SrvData&) const = default;
};
struct TxtData {
    std::vector<std::string> strings;  // each at most 255 bytes
    bool operator==(const TxtData&) const = default;
};
struct NsecData {
    DnsName next;
    std::vector<std::uint16_t> types;  // ascending
    bool operator==(const NsecData&) const = default;
};
struct RawData {
    std::vector<std::uint8_t> bytes;
    bool operator==(const RawData&) const = default;
};

using RecordData = std::variant<RawData, AData, AaaaData, PtrData, SrvData, TxtData, NsecData>;

struct ResourceRecord {
    DnsName name;
    std::uint16_t type = 0;
    std::uint16_t rrclass = CLASS_IN;
    bool cache_flush = false;  // the top bit of the class in responses
    std::uint32_t ttl = 0;
    RecordData data;  // RawData for types the codec does not model

    bool operator==(const ResourceRecord&) const = default;
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<ResourceRecord> answers;
    std::vector<ResourceRecord> authorities;
    std::vector<ResourceRecord> additionals;

    bool is_response() const { return (flags & flag::RESPONSE) != 0; }
    std::uint16_t opcode() const { return (flags & flag::OPCODE_MASK) >> 11; }
    bool operator==(const Message&) const = default;
};

Result<Message> parse_message(std::span<const std::uint8_t> packet);

// Compresses every name it may (owner names and the names inside PTR, SRV and
// NSEC data). Fails on a label that is empty or longer than 63 bytes, a name
// longer than 255 bytes, or a TXT string longer than 255 bytes.
Result<std::vector<std::uint8_t>> serialize_message(const Message& message);

// "a.b.local." or "a.b.local" -> {"a", "b", "local"}. No escapes: only for
// names whose labels hold no dots (service types, host names).
DnsName parse_dotted_name(std::string_view text);
// Labels joined with "." and a final "." ("" labels-free name gives ".").
std::string dotted_name(const DnsName& name);

// Names compare without regard to ASCII letter case.
bool same_name(const DnsName& a, const DnsName& b);
// A byte string equal for names that compare equal: usable as a map key.
std::string name_key(const DnsName& name);
// The record's data in uncompressed wire form with names lower-cased: equal
// for records that carry the same data.
std::vector<std::uint8_t> canonical_rdata(const ResourceRecord& record);

}  // namespace ondira::mdns
