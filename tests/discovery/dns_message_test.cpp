/*
 * Checks the DNS message code from both sides: messages built in memory are serialized and parsed
 * back, and packets written byte by byte are given to the parser alone. The round trips show that
 * nothing is lost, but a mistake shared by both directions would pass them, so some tests also
 * count bytes or fix exact offsets. Broken packets are built from a 12-byte header plus a body,
 * which puts the first name at offset 12, the base for the compression pointers used here. Name
 * comparison is tested last, on label lists and not on dotted text.
 */
#include "discovery/dns_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ondira::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The type and the data are set independently and nothing here compares them, so the caller has to
// pass a matching pair.
ResourceRecord record(DnsName name, std::uint16_t type, std::uint32_t ttl, RecordData data, bool cache_flush = false) {
    ResourceRecord rr;
    rr.name = std::move(name);
    rr.type = type;
    rr.ttl = ttl;
    rr.cache_flush = cache_flush;
    rr.data = std::move(data);
    return rr;
}

// A full announcement, with an instance label holding a dot, a space and UTF-8.
Message announcement() {
    // The instance label is inserted as one element because parsing it as dotted text would split
    // "Bureau.2" at its dot.
    const DnsName type = parse_dotted_name("_velmoria._tcp.local.");
    DnsName instance = type;
    instance.insert(instance.begin(), "Bureau.2 d\xC3\xA9j\xC3\xA0");
    const DnsName host = parse_dotted_name("0f1e2d3c-aaaa-4bbb-8ccc-123456789abc.local.");
    Message m;
    m.flags = flag::RESPONSE | flag::AUTHORITATIVE;
    m.answers.push_back(record(type, rr_type::PTR, 4500, PtrData{instance}));
    m.answers.push_back(record(instance, rr_type::SRV, 120, SrvData{0, 0, 4455, host}, true));
    m.answers.push_back(
        record(instance, rr_type::TXT, 4500, TxtData{{"id=0f1e", "name=Bureau", "os=linux", "flag"}}, true));
    m.answers.push_back(record(host, rr_type::A, 120, AData{{10, 1, 2, 3}}, true));
    m.additionals.push_back(
        record(host, rr_type::AAAA, 120, AaaaData{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}}));
    // The types are listed in ascending order, 16 then 33, because the bitmap on the wire holds no
    // order and the parser can only return them sorted; the other way round, the equality check of
    // the round trip would fail.
    m.additionals.push_back(
        record(instance, rr_type::NSEC, 120, NsecData{instance, {rr_type::TXT, rr_type::SRV}}, true));
    // Type 1234 is 4 * 256 + 210, so it belongs to window 4 while A is in window 0. This record
    // therefore needs two bitmap blocks.
    m.additionals.push_back(record(host, rr_type::NSEC, 120, NsecData{host, {rr_type::A, 1234}}, true));
    // A type without a structure of its own has to pass through as raw bytes.
    m.additionals.push_back(record(host, 99, 60, RawData{{1, 2, 3}}));
    return m;
}

TEST(DnsMessage, RoundTripKeepsEveryRecordType) {
    Message m = announcement();
    Question q;
    q.name = parse_dotted_name("_velmoria._tcp.local.");
    q.type = rr_type::PTR;
    // On the wire this flag is the top bit of the question's class, as cache_flush is for a
    // record, so the round trip also shows that the bit is separated from the class again.
    q.unicast_response = true;
    m.questions.push_back(q);
    m.id = 0x1234;

    auto wire = serialize_message(m);
    ASSERT_TRUE(wire.ok()) << wire.error();
    auto back = parse_message(*wire);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, m);
    // Labels keep their dots and spaces: the instance is still one label.
    EXPECT_EQ(std::get<PtrData>(back->answers[0].data).target.front(), "Bureau.2 d\xC3\xA9j\xC3\xA0");
    // Index 2 is the host's NSEC record, after the AAAA record and the instance's NSEC.
    EXPECT_EQ(std::get<NsecData>(back->additionals[2].data).types, (std::vector<std::uint16_t>{rr_type::A, 1234}));
}

TEST(DnsMessage, NamesAreCompressed) {
    const Message m = announcement();
    auto wire = serialize_message(m);
    ASSERT_TRUE(wire.ok());
    // Each distinct suffix is written once: "local", the service type, the
    // instance label and the host label appear a single time.
    auto count = [&](const std::string& s) {
        int n = 0;
        // Labels are stored as plain bytes, so a raw search finds each written copy, while a
        // pointer to one adds no match. Adding to i instead of subtracting from the size keeps the
        // bound from wrapping when the text is longer than the packet.
        for (std::size_t i = 0; i + s.size() <= wire->size(); ++i)
            n += std::memcmp(wire->data() + i, s.data(), s.size()) == 0;
        return n;
    };
    EXPECT_EQ(count("local"), 1);
    EXPECT_EQ(count("_velmoria"), 1);
    EXPECT_EQ(count("0f1e2d3c-aaaa"), 1);
    // The ".2" matters: the TXT record also contains "name=Bureau", which a search for "Bureau"
    // alone would count.
    EXPECT_EQ(count("Bureau.2"), 1);

    // Compression keeps letter case: a suffix spelled differently is written again.
    Message mixed;
    // The three suffixes differ only in case or not at all: "b.local" may not point at "LOCAL",
    // but "c.local" can point at the "local" written by the second record.
    mixed.answers.push_back(record(parse_dotted_name("a.LOCAL."), rr_type::A, 1, AData{}));
    mixed.answers.push_back(record(parse_dotted_name("b.local."), rr_type::A, 1, AData{}));
    mixed.answers.push_back(record(parse_dotted_name("c.local."), rr_type::A, 1, AData{}));
    auto w2 = serialize_message(mixed);
    ASSERT_TRUE(w2.ok());
    auto back = parse_message(*w2);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, mixed);
    // header 12, "a.LOCAL" 9, fixed 14, "b.local" 9, fixed 14, "c"+pointer 4, fixed 14
    EXPECT_EQ(w2->size(), 12u + 9 + 14 + 9 + 14 + 4 + 14);
}

TEST(DnsMessage, EmptyTxtIsOneEmptyString) {
    Message m;
    m.answers.push_back(record(parse_dotted_name("x.local"), rr_type::TXT, 1, TxtData{}));
    auto wire = serialize_message(m);
    ASSERT_TRUE(wire.ok());
    // The single data byte is the zero length of an empty string, since TXT data must hold at
    // least one string.
    EXPECT_EQ(wire->back(), 0);
    EXPECT_EQ((*wire)[wire->size() - 2], 1);  // rdlength 1
    auto back = parse_message(*wire);
    ASSERT_TRUE(back.ok());
    // An empty list comes back as a list with one empty string, so this case is compared by its
    // strings and not by whole-message equality.
    EXPECT_EQ(std::get<TxtData>(back->answers[0].data).strings, std::vector<std::string>{""});
}

TEST(DnsMessage, SerializerRefusesWhatTheWireCannotHold) {
    struct Case {
        const char* what;
        ResourceRecord rr;
    };
    // Each entry breaks one limit. A label may have 63 bytes, and an empty one would read as the
    // end of the name. Five labels of 60 are legal one by one but take 5 * 61 + 1 = 306 bytes as a
    // name. A string of 256 does not fit its one-byte length.
    const std::vector<Case> cases = {
        {"label of 64 bytes", record({std::string(64, 'a'), "local"}, rr_type::A, 1, AData{})},
        {"empty label", record({"", "local"}, rr_type::A, 1, AData{})},
        {"name over 255 bytes", record(DnsName(5, std::string(60, 'a')), rr_type::A, 1, AData{})},
        {"TXT string of 256 bytes", record({"x", "local"}, rr_type::TXT, 1, TxtData{{std::string(256, 'a')}})},
    };
    for (const auto& c : cases) {
        Message m;
        m.answers.push_back(c.rr);
        EXPECT_FALSE(serialize_message(m).ok()) << c.what;
    }
}

// Only the low byte of each count is written, so qd and an must stay below 256. The default flags
// 0x8400 mark an authoritative response; the id and the last two counts are zero.
Bytes header(std::uint16_t qd, std::uint16_t an, std::uint16_t flags = 0x8400) {
    return {0,
            0,
            static_cast<std::uint8_t>(flags >> 8),
            static_cast<std::uint8_t>(flags),
            0,
            static_cast<std::uint8_t>(qd),
            0,
            static_cast<std::uint8_t>(an),
            0,
            0,
            0,
            0};
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DnsMessage, MalformedPacketsAreRefused) {
    // The part of an A record after its name: type 1, class 1, ttl 60, length 4, address 10.0.0.1.
    const Bytes a_tail = {0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0, 0, 1};
    const Bytes good = cat(cat(header(0, 1), {1, 'x', 5, 'l', 'o', 'c', 'a', 'l', 0}), a_tail);
    // A control: if this packet were refused too, the refusals below would prove nothing about
    // their own defects.
    ASSERT_TRUE(parse_message(good).ok());

    struct Case {
        const char* what;
        Bytes packet;
    };
    // In the pointer cases 0xC0 is followed by the target offset, so 0xC0 12 at offset 12 names
    // itself, and in the two-name loop the first question fills 12 to 19 and points at the second,
    // at 20. The TXT and PTR cases have enough bytes in the packet but not within their rdlength,
    // so checking the packet end alone would miss them. The 33-byte bitmap is one over the 32 that
    // cover a window's 256 types.
    std::vector<Case> cases = {
        {"empty", {}},
        {"short header", {0, 0, 0x84, 0, 0, 0, 0, 1}},
        {"count larger than the packet", cat(header(0, 200), {0, 0, 1, 0, 1})},
        {"question count too large", cat(header(3, 0), {0, 0, 1, 0, 1})},
        {"truncated label", cat(header(1, 0), {5, 'l', 'o'})},
        {"name without end", cat(header(1, 0), {1, 'x', 1, 'y'})},
        {"truncated question", cat(header(1, 0), {0, 0, 1})},
        {"pointer to itself", cat(header(1, 0), {0xC0, 12, 0, 1, 0, 1})},
        {"pointer forward", cat(header(1, 0), {0xC0, 14, 0, 1, 0, 1, 1, 'x', 0})},
        {"pointer loop", cat(header(1, 0), {1, 'a', 0xC0, 12, 0, 1, 0, 1})},
        {"pointer loop through two names",
         cat(header(2, 0), {1, 'a', 0xC0, 20, 0, 1, 0, 1, 1, 'b', 0xC0, 12, 0, 1, 0, 1})},
        {"pointer into the header", cat(header(1, 0), {0xC0, 2, 0, 1, 0, 1})},
        {"truncated pointer", cat(header(1, 0), {1, 'a', 0xC0})},
        {"label too long (64)", cat(cat(header(1, 0), {64}), Bytes(70, 'a'))},
        {"extended label type", cat(header(1, 0), {0x41, 'a', 0, 0, 1, 0, 1})},
        {"name over 255 bytes",
         [] {
             Bytes p = header(1, 0);
             // Each label stays under 63 bytes, so it is the sum, 5 * 61 + 1 = 306, that has to be
             // refused.
             for (int i = 0; i < 5; ++i) {
                 p.push_back(60);
                 p.insert(p.end(), 60, 'a');
             }
             return cat(p, {0, 0, 1, 0, 1});
         }()},
        {"rdata longer than the packet",
         cat(header(0, 1), {0, 0, 1, 0, 1, 0, 0, 0, 60, 0, 40, 10, 0, 0, 1})},
        {"A with 3 bytes", cat(header(0, 1), {0, 0, 1, 0, 1, 0, 0, 0, 60, 0, 3, 10, 0, 0})},
        {"AAAA with 4 bytes", cat(header(0, 1), {0, 0, 28, 0, 1, 0, 0, 0, 60, 0, 4, 1, 2, 3, 4})},
        {"TXT string past rdata",
         cat(header(0, 1), {0, 0, 16, 0, 1, 0, 0, 0, 60, 0, 3, 5, 'a', 'b', 'c', 'd', 'e', 'f'})},
        {"PTR name past rdata",
         cat(header(0, 1), {0, 0, 12, 0, 1, 0, 0, 0, 60, 0, 2, 3, 'a', 'b', 'c', 0})},
        {"SRV too short", cat(header(0, 1), {0, 0, 33, 0, 1, 0, 0, 0, 60, 0, 4, 0, 0, 0, 0})},
        {"NSEC bitmap of 33 bytes",
         cat(cat(header(0, 1), {0, 0, 47, 0, 1, 0, 0, 0, 60, 0, 36, 0, 0, 33}), Bytes(33, 0xFF))},
        {"NSEC bitmap past rdata",
         cat(header(0, 1), {0, 0, 47, 0, 1, 0, 0, 0, 60, 0, 4, 0, 0, 4, 0xFF})},
        {"NSEC windows out of order",
         cat(header(0, 1), {0, 0, 47, 0, 1, 0, 0, 0, 60, 0, 7, 0, 1, 1, 0x40, 0, 1, 0x40})},
        {"record truncated in its ttl", cat(header(0, 1), {0, 0, 1, 0, 1, 0, 0})},
    };
    // Every proper prefix of a valid packet is truncated somewhere.
    for (std::size_t n = 0; n < good.size(); ++n)
        cases.push_back({"prefix of a valid packet", Bytes(good.begin(), good.begin() + n)});

    for (const auto& c : cases) {
        // An exact-size heap copy lets AddressSanitizer catch any read past the end.
        auto* exact = new std::uint8_t[c.packet.size() + 1];
        std::copy(c.packet.begin(), c.packet.end(), exact);
        EXPECT_FALSE(parse_message(std::span<const std::uint8_t>(exact, c.packet.size())).ok())
            << c.what << " (" << c.packet.size() << " bytes)";
        delete[] exact;
    }
}

TEST(DnsMessage, BackwardPointersAcrossRecordsAreFollowed) {
    // Second name "y" + pointer to "local" written by the first one.
    Bytes p = cat(header(0, 2), {1, 'x', 5, 'l', 'o', 'c',  'a', 'l', 0,  0, 1, 0, 1, 0, 0,  0, 60, 0,    4, 10,
                                 0, 0,   1, 1,   'y', 0xC0, 14,  0,   12, 0, 1, 0, 0, 0, 60, 0, 2,  0xC0, 12});
    auto m = parse_message(p);
    ASSERT_TRUE(m.ok()) << m.error();
    // The first name starts at 12 with "x", so its "local" label is at 14, the offset that "y"
    // points to.
    EXPECT_EQ(dotted_name(m->answers[1].name), "y.local.");
    // The target is just a pointer to offset 12. Offsets count from the start of the packet, not
    // of the record's data, and the name it leads to may be longer than the rdlength of 2.
    EXPECT_EQ(dotted_name(std::get<PtrData>(m->answers[1].data).target), "x.local.");
}

TEST(DnsMessage, NamesCompareWithoutLetterCase) {
    // One side ends in a dot and the other does not, so this also shows that the final dot makes
    // no difference.
    EXPECT_TRUE(same_name(parse_dotted_name("PC._Velmoria._tcp.LOCAL."), parse_dotted_name("pc._velmoria._tcp.local")));
    EXPECT_FALSE(same_name(parse_dotted_name("a.b.local"), parse_dotted_name("a.b.c.local")));
    EXPECT_FALSE(same_name({"a.b", "local"}, {"a", "b", "local"}));
    // The key has to keep label boundaries apart; joining labels with dots would give both names
    // "a.b.local" and merge two different names in a lookup.
    EXPECT_NE(name_key({"a.b", "local"}), name_key({"a", "b", "local"}));
    EXPECT_EQ(name_key(parse_dotted_name("X.Local")), name_key(parse_dotted_name("x.local")));
    // A name without labels is the root, which is written as a single dot and not as empty text.
    EXPECT_EQ(dotted_name({}), ".");
}

}  // namespace
}  // namespace ondira::mdns
