/*
 * Converts DNS messages between wire bytes and structures, and compares names. Parsing runs one
 * Reader over the whole packet, because compressed names point back to earlier bytes;
 * parse_message checks the header counts, then reads the questions and the three record sections
 * in order. Serializing runs one Writer from the header on, since the offsets it remembers for
 * compression count from the start of its buffer. Errors come back as Results and abandon the
 * whole message. The name helpers at the end ignore ASCII letter case, as DNS does.
 */
#include "discovery/dns_message.h"

#include <algorithm>
#include <unordered_map>

namespace ondira::mdns {
namespace {

constexpr std::size_t HEADER_SIZE = 12;
constexpr std::size_t MIN_QUESTION_SIZE = 5;  // root name, type, class
constexpr std::size_t MIN_RECORD_SIZE = 11;   // root name, type, class, ttl, rdlength
constexpr std::uint16_t TOP_BIT = 0x8000;
constexpr std::size_t MAX_COMPRESSION_OFFSET = 0x3FFF;

// Leaves bytes outside A to Z alone, so UTF-8 text in a label is never altered and the locale
// plays no part.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A cursor over the packet. It keeps pos_ at or below the buffer's size, without which remaining()
// would wrap to a huge number; seek() does not check this, so its caller must. The fixed-size
// reads either take the whole value or fail without moving.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> buf) : buf_(buf) {}

    std::size_t pos() const { return pos_; }
    void seek(std::size_t p) { pos_ = p; }
    std::size_t remaining() const { return buf_.size() - pos_; }

    bool u8(std::uint8_t& v) {
        if (remaining() < 1) return false;
        v = buf_[pos_++];
        return true;
    }
    bool u16(std::uint16_t& v) {
        if (remaining() < 2) return false;
        v = static_cast<std::uint16_t>((buf_[pos_] << 8) | buf_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (remaining() < 4) return false;
        // Widened before shifting: a byte would otherwise be promoted to int, where a top byte of
        // 0x80 or more shifted by 24 does not fit.
        v = (std::uint32_t{buf_[pos_]} << 24) | (std::uint32_t{buf_[pos_ + 1]} << 16) |
            (std::uint32_t{buf_[pos_ + 2]} << 8) | std::uint32_t{buf_[pos_ + 3]};
        pos_ += 4;
        return true;
    }
    bool bytes(std::uint8_t* out, std::size_t n) {
        if (remaining() < n) return false;
        std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out);
        pos_ += n;
        return true;
    }

    // Reads a possibly compressed name at the current position and moves past
    // its in-place part. Each pointer must lead strictly before every byte of
    // the name read so far, so forward pointers and loops are refused and the
    // walk always ends.
    Result<DnsName> name() {
        DnsName out;
        std::size_t p = pos_;
        std::size_t lowest = pos_;
        std::size_t resume = 0;
        bool jumped = false;
        // Starts at 1 for the closing zero byte; a label such as "local" then adds 6, its length
        // byte and five letters. Labels reached through pointers count as well, so compression
        // cannot stretch a name past the limit.
        std::size_t wire_length = 1;
        for (;;) {
            if (p >= buf_.size()) return fail("nom DNS tronqué");
            const std::uint8_t len = buf_[p];
            if ((len & 0xC0) == 0xC0) {
                if (p + 1 >= buf_.size()) return fail("pointeur de compression tronqué");
                // The low six bits of the first byte and the whole second byte form an offset from
                // the start of the packet: C0 0C gives 12, the first byte after the header.
                const std::size_t target = (std::size_t{len & 0x3Fu} << 8) | buf_[p + 1];
                // Reading goes on after the first pointer, whatever further jumps follow, so that
                // place is noted once.
                if (!jumped) {
                    resume = p + 2;
                    jumped = true;
                }
                if (target >= lowest) return fail("pointeur de compression invalide");
                // Lowering the bound at each jump is what ends the walk: after a jump to 40, the
                // next pointer must lead below 40.
                lowest = target;
                p = target;
                continue;
            }
            // With both top bits clear from here on, a label is at most 63 bytes long.
            if ((len & 0xC0) != 0) return fail("type d'étiquette DNS inconnu");
            if (len == 0) {
                ++p;
                break;
            }
            if (p + 1 + len > buf_.size()) return fail("étiquette DNS tronquée");
            wire_length += 1 + len;
            if (wire_length > MAX_NAME_LENGTH) return fail("nom DNS trop long");
            out.emplace_back(reinterpret_cast<const char*>(buf_.data() + p + 1), len);
            p += 1 + len;
        }
        pos_ = jumped ? resume : p;
        return out;
    }

private:
    std::span<const std::uint8_t> buf_;
    std::size_t pos_ = 0;
};

// Reads the data of one record, from the current position up to rdend. The caller must have
// checked that rdend lies inside the packet; the reads whose result is ignored below rely on that
// and on the length tests before them. A name can run past rdend into the next record, so the
// position is compared again after each one.
Result<RecordData> parse_rdata(Reader& r, std::uint16_t type, std::size_t rdend) {
    const std::size_t rdlength = rdend - r.pos();
    switch (type) {
        case rr_type::A: {
            if (rdlength != 4) return fail("enregistrement A de taille invalide");
            AData a;
            r.bytes(a.address.data(), 4);
            return RecordData{a};
        }
        case rr_type::AAAA: {
            if (rdlength != 16) return fail("enregistrement AAAA de taille invalide");
            AaaaData a;
            r.bytes(a.address.data(), 16);
            return RecordData{a};
        }
        case rr_type::PTR: {
            DnsName target = TRY(r.name());
            if (r.pos() != rdend) return fail("enregistrement PTR de taille invalide");
            return RecordData{PtrData{std::move(target)}};
        }
        case rr_type::SRV: {
            SrvData s;
            // Six bytes of numbers and at least one byte of target name make 7.
            if (rdlength < 7 || !r.u16(s.priority) || !r.u16(s.weight) || !r.u16(s.port))
                return fail("enregistrement SRV de taille invalide");
            s.target = TRY(r.name());
            if (r.pos() != rdend) return fail("enregistrement SRV de taille invalide");
            return RecordData{std::move(s)};
        }
        case rr_type::TXT: {
            TxtData t;
            while (r.pos() < rdend) {
                std::uint8_t len = 0;
                r.u8(len);
                if (r.pos() + len > rdend) return fail("chaîne TXT tronquée");
                std::string s(len, '\0');
                r.bytes(reinterpret_cast<std::uint8_t*>(s.data()), len);
                t.strings.push_back(std::move(s));
            }
            // A TXT record without strings is not allowed; read it as the one
            // empty string it should have held.
            if (t.strings.empty()) t.strings.emplace_back();
            return RecordData{std::move(t)};
        }
        case rr_type::NSEC: {
            NsecData n;
            n.next = TRY(r.name());
            // Must precede the loop's subtraction: rdend - r.pos() is unsigned and would wrap if
            // the name had run too far.
            if (r.pos() > rdend) return fail("enregistrement NSEC de taille invalide");
            int previous_window = -1;
            while (r.pos() < rdend) {
                std::uint8_t window = 0;
                std::uint8_t len = 0;
                if (rdend - r.pos() < 2) return fail("enregistrement NSEC de taille invalide");
                r.u8(window);
                r.u8(len);
                // Windows come once each, in ascending order.
                if (len == 0 || len > 32 || r.pos() + len > rdend || window <= previous_window)
                    return fail("enregistrement NSEC de taille invalide");
                previous_window = window;
                for (std::size_t i = 0; i < len; ++i) {
                    std::uint8_t bits = 0;
                    r.u8(bits);
                    for (int b = 0; b < 8; ++b) {
                        // The highest bit of a byte stands for the lowest type. In window 0, byte
                        // 4 with bit 0x40 set gives i = 4 and b = 1, so type 0 * 256 + 4 * 8 + 1 =
                        // 33, which is SRV.
                        if (bits & (0x80 >> b)) n.types.push_back(static_cast<std::uint16_t>(window * 256 + i * 8 + b));
                    }
                }
            }
            return RecordData{std::move(n)};
        }
        // Other types are kept byte for byte, and write_rdata puts the same bytes back.
        default: {
            RawData raw;
            raw.bytes.resize(rdlength);
            r.bytes(raw.bytes.data(), rdlength);
            return RecordData{std::move(raw)};
        }
    }
}

Result<ResourceRecord> parse_record(Reader& r) {
    ResourceRecord rr;
    rr.name = TRY(r.name());
    std::uint16_t rrclass = 0;
    std::uint16_t rdlength = 0;
    if (!r.u16(rr.type) || !r.u16(rrclass) || !r.u32(rr.ttl) || !r.u16(rdlength))
        return fail("enregistrement DNS tronqué");
    // In multicast DNS the top bit of the class is a flag and not part of the number: 0x8001
    // becomes class 1 with cache_flush set.
    rr.cache_flush = (rrclass & TOP_BIT) != 0;
    rr.rrclass = rrclass & ~TOP_BIT;
    // This keeps rdend inside the packet, as parse_rdata and the seek below require.
    if (rdlength > r.remaining()) return fail("données d'enregistrement tronquées");
    const std::size_t rdend = r.pos() + rdlength;
    rr.data = TRY(parse_rdata(r, rr.type, rdend));
    // Ties the start of the next record to the declared length, not to how much a branch of
    // parse_rdata consumed.
    r.seek(rdend);
    return rr;
}

// Appends big-endian values to out and remembers where name suffixes were written. Those offsets
// are positions in out, so a message that uses compression has to be built in one Writer, header
// included.
class Writer {
public:
    std::vector<std::uint8_t> out;

    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }

    // Writes a name label by label and, with compress, ends it with a pointer as soon as the
    // remaining suffix is already known. Lengths are checked before the first byte goes out, so a
    // refused name leaves the buffer as it was.
    Status name(const DnsName& name, bool compress) {
        std::size_t wire_length = 1;
        for (const auto& label : name) {
            if (label.empty() || label.size() > MAX_LABEL_LENGTH) return fail("étiquette DNS vide ou trop longue");
            wire_length += 1 + label.size();
        }
        if (wire_length > MAX_NAME_LENGTH) return fail("nom DNS trop long");
        for (std::size_t i = 0; i < name.size(); ++i) {
            // Exact bytes, not name_key(): a pointer to a suffix spelled in
            // another letter case would change how a name reads back.
            std::string key;
            for (std::size_t j = i; j < name.size(); ++j) {
                // The length byte keeps label borders apart: the single label "a.b" and the labels
                // "a", "b" get different keys.
                key += static_cast<char>(name[j].size());
                key += name[j];
            }
            if (compress) {
                if (auto it = offsets_.find(key); it != offsets_.end()) {
                    // A pointer ends the name, so no zero byte follows. A suffix first written at
                    // offset 12 becomes C0 0C.
                    u16(static_cast<std::uint16_t>(0xC000 | it->second));
                    return {};
                }
                // A pointer has 14 bits for the offset. Suffixes that start beyond 0x3FFF are not
                // remembered and are spelled out again when they recur.
                if (out.size() <= MAX_COMPRESSION_OFFSET) offsets_.emplace(key, static_cast<std::uint16_t>(out.size()));
            }
            u8(static_cast<std::uint8_t>(name[i].size()));
            out.insert(out.end(), name[i].begin(), name[i].end());
        }
        u8(0);
        return {};
    }

private:
    std::unordered_map<std::string, std::uint16_t> offsets_;
};

// Serves two callers: write_record compresses names and keeps their spelling, canonical_rdata does
// neither. Lowering touches the names inside the data; TXT strings and raw bytes stay as they are.
Status write_rdata(Writer& w, const ResourceRecord& rr, bool compress, bool lower) {
    auto name = [&](const DnsName& n) -> Status {
        if (!lower) return w.name(n, compress);
        DnsName l = n;
        for (auto& label : l) std::transform(label.begin(), label.end(), label.begin(), ascii_lower);
        return w.name(l, compress);
    };
    return std::visit(
        [&](const auto& d) -> Status {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, AData> || std::is_same_v<T, AaaaData>) {
                w.out.insert(w.out.end(), d.address.begin(), d.address.end());
                return {};
            } else if constexpr (std::is_same_v<T, PtrData>) {
                return name(d.target);
            } else if constexpr (std::is_same_v<T, SrvData>) {
                w.u16(d.priority);
                w.u16(d.weight);
                w.u16(d.port);
                return name(d.target);
            } else if constexpr (std::is_same_v<T, TxtData>) {
                // An empty TXT record still holds one empty string.
                if (d.strings.empty()) w.u8(0);
                for (const auto& s : d.strings) {
                    if (s.size() > 255) return fail("chaîne TXT trop longue");
                    w.u8(static_cast<std::uint8_t>(s.size()));
                    w.out.insert(w.out.end(), s.begin(), s.end());
                }
                return {};
            } else if constexpr (std::is_same_v<T, NsecData>) {
                if (auto st = name(d.next); !st) return st;
                std::array<std::array<std::uint8_t, 32>, 256> windows{};
                std::array<std::size_t, 256> used{};
                // Types may come in any order or twice, since each just sets its bit. Type 33
                // falls in window 0, byte 33 / 8 = 4, with mask 0x80 >> 1 = 0x40, and makes
                // used[0] 5.
                for (std::uint16_t t : d.types) {
                    const std::size_t win = t >> 8;
                    const std::size_t bit = t & 0xFF;
                    windows[win][bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
                    used[win] = std::max(used[win], bit / 8 + 1);
                }
                for (std::size_t win = 0; win < 256; ++win) {
                    // Windows without a type are skipped, because a bitmap of length 0 is refused
                    // on reading; the rising index gives the ascending order that parse_rdata
                    // demands.
                    if (used[win] == 0) continue;
                    w.u8(static_cast<std::uint8_t>(win));
                    w.u8(static_cast<std::uint8_t>(used[win]));
                    w.out.insert(w.out.end(), windows[win].begin(),
                                 windows[win].begin() + static_cast<std::ptrdiff_t>(used[win]));
                }
                return {};
            } else {
                w.out.insert(w.out.end(), d.bytes.begin(), d.bytes.end());
                return {};
            }
        },
        rr.data);
}

Status write_record(Writer& w, const ResourceRecord& rr) {
    if (auto st = w.name(rr.name, true); !st) return st;
    w.u16(rr.type);
    w.u16(static_cast<std::uint16_t>(rr.rrclass | (rr.cache_flush ? TOP_BIT : 0)));
    w.u32(rr.ttl);
    const std::size_t length_at = w.out.size();
    // Holds the place of the length, which is not known until compression has decided how long the
    // names are. On failure the bytes already written stay in the Writer, so the caller must
    // discard it.
    w.u16(0);
    if (auto st = write_rdata(w, rr, true, false); !st) return st;
    // The 2 takes off the length field itself. A length of 300 is then stored as 01 2C.
    const std::size_t rdlength = w.out.size() - length_at - 2;
    if (rdlength > 0xFFFF) return fail("données d'enregistrement trop longues");
    w.out[length_at] = static_cast<std::uint8_t>(rdlength >> 8);
    w.out[length_at + 1] = static_cast<std::uint8_t>(rdlength);
    return {};
}

}  // namespace

// One malformed entry fails the whole message; bytes left after the last counted record are
// ignored.
Result<Message> parse_message(std::span<const std::uint8_t> packet) {
    Reader r(packet);
    Message m;
    std::uint16_t counts[4] = {};
    if (!r.u16(m.id) || !r.u16(m.flags) || !r.u16(counts[0]) || !r.u16(counts[1]) || !r.u16(counts[2]) ||
        !r.u16(counts[3]))
        return fail("en-tête DNS tronqué");
    // Refuse impossible counts before reserving anything for them.
    const std::size_t smallest =
        counts[0] * MIN_QUESTION_SIZE + (std::size_t{counts[1]} + counts[2] + counts[3]) * MIN_RECORD_SIZE;
    // The six reads above prove that the packet has at least 12 bytes, so the subtraction cannot
    // wrap. One question and two records need at least 5 + 2 * 11 = 27 bytes after the header.
    if (smallest > packet.size() - HEADER_SIZE) return fail("nombre d'entrées DNS invalide");

    m.questions.reserve(counts[0]);
    for (std::uint16_t i = 0; i < counts[0]; ++i) {
        Question q;
        q.name = TRY(r.name());
        std::uint16_t rrclass = 0;
        if (!r.u16(q.type) || !r.u16(rrclass)) return fail("question DNS tronquée");
        q.unicast_response = (rrclass & TOP_BIT) != 0;
        q.rrclass = rrclass & ~TOP_BIT;
        m.questions.push_back(std::move(q));
    }
    // In wire order, so section s takes its count from counts[s + 1].
    std::vector<ResourceRecord>* sections[3] = {&m.answers, &m.authorities, &m.additionals};
    for (int s = 0; s < 3; ++s) {
        sections[s]->reserve(counts[s + 1]);
        for (std::uint16_t i = 0; i < counts[s + 1]; ++i) {
            sections[s]->push_back(TRY(parse_record(r)));
        }
    }
    return m;
}

Result<std::vector<std::uint8_t>> serialize_message(const Message& m) {
    Writer w;
    w.u16(m.id);
    w.u16(m.flags);
    // The counts go out in the order parse_message reads them, and the sections below must follow
    // the same order.
    for (std::size_t n : {m.questions.size(), m.answers.size(), m.authorities.size(), m.additionals.size()}) {
        if (n > 0xFFFF) return fail("trop d'entrées DNS");
        w.u16(static_cast<std::uint16_t>(n));
    }
    for (const auto& q : m.questions) {
        TRY(w.name(q.name, true));
        w.u16(q.type);
        w.u16(static_cast<std::uint16_t>(q.rrclass | (q.unicast_response ? TOP_BIT : 0)));
    }
    for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
        for (const auto& rr : *section) {
            TRY(write_record(w, rr));
        }
    }
    // out is a member and not a local variable, so without std::move the buffer would be copied.
    return std::move(w.out);
}

// Empty labels are dropped, so "_http._tcp.local." and "_http._tcp.local" both give three labels,
// and "." gives the root name. Lengths are not checked here but when the name is written.
DnsName parse_dotted_name(std::string_view text) {
    DnsName out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) dot = text.size();
        if (dot > start) out.emplace_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return out;
}

// Dots inside a label are not escaped: the single label "a.b" and the labels "a", "b" both read
// "a.b.". The text suits display; for telling names apart there are same_name and name_key.
std::string dotted_name(const DnsName& name) {
    if (name.empty()) return ".";
    std::string out;
    for (const auto& label : name) {
        out += label;
        out += '.';
    }
    return out;
}

bool same_name(const DnsName& a, const DnsName& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t j = 0; j < a[i].size(); ++j) {
            if (ascii_lower(a[i][j]) != ascii_lower(b[i][j])) return false;
        }
    }
    return true;
}

// A key for maps, equal for names that differ in ASCII case alone. The labels "Ab", "c" give the
// bytes 2, "ab", 1, "c", 0.
std::string name_key(const DnsName& name) {
    std::string key;
    for (const auto& label : name) {
        key += static_cast<char>(label.size() & 0xFF);
        for (char c : label) key += ascii_lower(c);
    }
    key += '\0';
    return key;
}

// Gives record data in a form that can be compared between packets: a compression pointer depends
// on where a name stood, and letter case on who wrote it. Data that cannot be written gives an
// empty vector, the same as a raw record without bytes.
std::vector<std::uint8_t> canonical_rdata(const ResourceRecord& record) {
    Writer w;
    if (!write_rdata(w, record, false, true)) return {};
    return std::move(w.out);
}

}  // namespace ondira::mdns
