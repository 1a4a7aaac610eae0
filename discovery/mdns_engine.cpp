#include "discovery/mdns_engine.h"

#include <algorithm>
#include <set>

namespace ondira::mdns {
namespace {

using namespace std::chrono_literals;

constexpr auto MAX_QUERY_INTERVAL = std::chrono::duration_cast<Clock::duration>(60min);
constexpr auto MIN_MULTICAST_INTERVAL = 1s;
constexpr auto FIRST_QUERY_INTERVAL = 1s;
constexpr std::uint32_t LEGACY_UNICAST_TTL = 10;

// Cuts to at most max bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const std::string& s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

ResourceRecord own_record(DnsName name, std::uint16_t type, std::uint32_t ttl, RecordData data, bool unique) {
    ResourceRecord rr;
    rr.name = std::move(name);
    rr.type = type;
    rr.ttl = ttl;
    rr.cache_flush = unique;
    rr.data = std::move(data);
    return rr;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Key/value pairs in order; empty strings and strings without a key are
// skipped, and only the first occurrence of a key counts.
std::vector<TxtProperty> txt_properties(const TxtData& txt) {
    std::vector<TxtProperty> out;
    std::set<std::string> seen;
    for (const auto& s : txt.strings) {
        const std::size_t eq = s.find('=');
        if (s.empty() || eq == 0) continue;
        TxtProperty p;
        p.key = s.substr(0, eq);
        if (eq != std::string::npos) p.value = s.substr(eq + 1);
        std::string lower = p.key;
        std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
        if (!seen.insert(lower).second) continue;
        out.push_back(std::move(p));
    }
    return out;
}

TxtData txt_data(const std::vector<std::pair<std::string, std::string>>& properties) {
    TxtData txt;
    for (const auto& [key, value] : properties) txt.strings.push_back(cut_utf8(key + "=" + value, 255));
    return txt;
}

}  // namespace

Result<Engine> Engine::create(const Announcement& a, const std::string& browse_type, std::uint16_t mdns_port,
                              std::uint64_t seed) {
    const DnsName type = parse_dotted_name(a.service_type);
    const DnsName browse = parse_dotted_name(browse_type);
    const std::string label = cut_utf8(a.instance_name, MAX_LABEL_LENGTH);
    if (label.empty()) return fail("nom d'instance vide");
    if (type.empty() || browse.empty()) return fail("type de service vide");
    DnsName instance = type;
    instance.insert(instance.begin(), label);
    const DnsName host = parse_dotted_name(a.host_name);
    if (host.empty()) return fail("nom d'hôte vide");
    const TxtData txt = txt_data(a.txt);

    std::vector<OwnRecord> own(OWN_COUNT);
    own[OWN_PTR].rr = own_record(type, rr_type::PTR, SERVICE_RECORD_TTL, PtrData{instance}, false);
    own[OWN_SRV].rr = own_record(instance, rr_type::SRV, HOST_RECORD_TTL, SrvData{0, 0, a.port, host}, true);
    own[OWN_TXT].rr = own_record(instance, rr_type::TXT, SERVICE_RECORD_TTL, txt, true);
    own[OWN_A].rr = own_record(host, rr_type::A, HOST_RECORD_TTL, AData{a.address}, true);
    own[OWN_SERVICES].rr = own_record(parse_dotted_name("_services._dns-sd._udp.local."), rr_type::PTR,
                                      SERVICE_RECORD_TTL, PtrData{type}, false);
    own[OWN_NSEC_INSTANCE].rr =
        own_record(instance, rr_type::NSEC, SERVICE_RECORD_TTL, NsecData{instance, {rr_type::TXT, rr_type::SRV}}, true);
    own[OWN_NSEC_HOST].rr = own_record(host, rr_type::NSEC, HOST_RECORD_TTL, NsecData{host, {rr_type::A}}, true);

    Message probe;
    for (const auto& o : own) probe.answers.push_back(o.rr);
    probe.questions.push_back(Question{browse, rr_type::PTR, CLASS_IN, false});
    (void)TRY(serialize_message(probe));
    Engine engine(std::move(own), label, browse, mdns_port, seed);
    engine.browse_only_ = a.browse_only;
    return engine;
}

Engine::Engine(std::vector<OwnRecord> own, std::string label, DnsName browse_type, std::uint16_t port,
               std::uint64_t seed)
    : own_(std::move(own)),
      base_label_(std::move(label)),
      browse_type_(std::move(browse_type)),
      port_(port),
      rng_(seed),
      cache_(seed ^ 0x9E3779B97F4A7C15ull) {
    for (auto& o : own_) o.rdata = canonical_rdata(o.rr);
}

std::string Engine::own_full_name() const { return dotted_name(own_[OWN_SRV].rr.name); }

Clock::duration Engine::random_delay(int min_ms, int max_ms) {
    std::uniform_int_distribution<int> d(min_ms, max_ms);
    return std::chrono::milliseconds(d(rng_));
}

void Engine::start(Clock::time_point now) {
    announcements_sent_ = browse_only_ ? ANNOUNCEMENTS : 0;
    next_announcement_ = now;
    // The first query waits 20-120 ms so that hosts started together spread out.
    next_browse_ = now + random_delay(20, 120);
    browse_interval_ = FIRST_QUERY_INTERVAL;
    first_browse_ = true;
}

void Engine::receive(const Datagram& d, Clock::time_point now) {
    auto m = parse_message(d.bytes);
    if (!m || m->opcode() != 0 || (m->flags & flag::RCODE_MASK) != 0) return;
    if (m->is_response()) {
        // A response from another port is not a multicast DNS response.
        if (d.source_port == port_) handle_response(*m, d.source, now);
    } else {
        handle_query(*m, d, now);
    }
}

void Engine::handle_query(const Message& m, const Datagram& d, Clock::time_point now) {
    if (browse_only_) return;
    // A query from a port other than 5353 comes from a simple resolver that
    // expects a plain unicast DNS answer.
    const bool legacy = d.source_port != port_;
    // Known-answer suppression: the querier already holds these records with
    // at least half their lifetime left.
    const OwnSet known = own_records_in(m.answers, true);
    // The rest of a truncated query's known answers.
    if (!legacy && known.any())
        std::erase_if(pending_, [&](const PendingAnswer& p) { return p.only_for == d.source && known[p.index]; });
    if (!legacy) suppress_duplicate_questions(m, now);
    // Each record once, in the order first asked for: a packet may repeat a
    // question a thousand times.
    std::vector<int> multicast;
    std::vector<int> unicast;
    OwnSet in_multicast, in_unicast;
    const auto add = [](std::vector<int>& list, OwnSet& in, int i) {
        if (in[i]) return;
        in.set(i);
        list.push_back(i);
    };
    bool shared = false;
    for (const auto& q : m.questions) {
        if (q.rrclass != CLASS_IN && q.rrclass != CLASS_ANY) continue;
        bool unique_name = false;
        bool matched = false;
        for (int i = 0; i < OWN_COUNT; ++i) {
            const auto& rr = own_[i].rr;
            if (rr.type == rr_type::NSEC || !same_name(rr.name, q.name)) continue;
            unique_name = unique_name || rr.cache_flush;
            if (q.type != rr_type::ANY && q.type != rr.type) continue;
            matched = true;
            if (known[i]) continue;
            // Answer a QU question by unicast, unless the record has not been
            // multicast for a quarter of its lifetime: then everyone benefits.
            const auto& last = own_[i].last_multicast;
            const bool recent = last && now - *last < std::chrono::seconds(rr.ttl) / 4;
            if (legacy || (q.unicast_response && recent)) {
                add(unicast, in_unicast, i);
            } else {
                add(multicast, in_multicast, i);
                shared = shared || !rr.cache_flush;
            }
        }
        // A name of ours asked for a type we do not have: say so with NSEC.
        if (unique_name && !matched) {
            const int nsec = same_name(q.name, own_[OWN_SRV].rr.name) ? OWN_NSEC_INSTANCE : OWN_NSEC_HOST;
            if (legacy || q.unicast_response) add(unicast, in_unicast, nsec);
            else add(multicast, in_multicast, nsec);
        }
    }

    if (!unicast.empty()) {
        if (legacy) {
            Message reply = response_of(unicast, LEGACY_UNICAST_TTL, false);
            reply.id = m.id;
            reply.questions = m.questions;
            push(reply, std::make_pair(d.source, d.source_port));
        } else {
            push(response_of(unicast, UINT32_MAX, true), std::make_pair(d.source, d.source_port));
        }
    }
    if (multicast.empty()) return;
    // Shared records wait 20-120 ms so that several responders' answers
    // spread out; a truncated query waits for the rest of its known answers.
    Clock::duration delay{};
    const bool truncated = (m.flags & flag::TRUNCATED) != 0;
    if (truncated) delay = random_delay(400, 500);
    else if (shared) delay = random_delay(20, 120);
    std::optional<Ipv4> only_for;
    if (truncated) only_for = d.source;
    for (int i : multicast) {
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingAnswer& p) { return p.index == i; });
        if (it == pending_.end()) {
            pending_.push_back({i, now + delay, only_for});
        } else {
            it->due = std::min(it->due, now + delay);
            // Wanted by someone else too: no one querier's list can cancel it.
            if (it->only_for != only_for) it->only_for.reset();
        }
    }
}

// Every browser on the link asks the same questions at about the same times.
// When another one asks what we are about to ask, and its known answers are
// ones we hold too, the answers it gets reach us as well: count its question
// as ours (multicast DNS, section 7.3).
void Engine::suppress_duplicate_questions(const Message& m, Clock::time_point now) {
    for (const auto& q : m.questions) {
        if (q.unicast_response || (q.rrclass != CLASS_IN && q.rrclass != CLASS_ANY)) continue;
        if (q.type == rr_type::PTR && same_name(q.name, browse_type_)) {
            // Only late in our own wait, so that one host's frequent queries
            // do not push ours away for good.
            if (now < next_browse_ - browse_interval_ / 4) continue;
            bool ours_too = true;
            for (const auto& rr : m.answers) {
                if (rr.type != rr_type::PTR || !same_name(rr.name, browse_type_)) continue;
                const auto* ptr = std::get_if<PtrData>(&rr.data);
                if (ptr && same_name(ptr->target, own_[OWN_SRV].rr.name)) continue;
                if (!cache_.contains(rr)) {
                    ours_too = false;
                    break;
                }
            }
            if (!ours_too) continue;
            // Later than the host that asked, so that it stays the one to ask
            // next time and the others do not all ask at one instant.
            next_browse_ = now + browse_interval_ + random_delay(20, 120);
            browse_interval_ = std::min<Clock::duration>(browse_interval_ * 2, MAX_QUERY_INTERVAL);
        } else {
            cache_.refresh_asked_by_another(q.name, q.type, now);
        }
    }
}

void Engine::handle_response(const Message& m, Ipv4 source, Clock::time_point now) {
    if (!browse_only_) check_conflict(m, now);
    // Duplicate answer suppression: another responder just gave the answer
    // we were about to give.
    const OwnSet given = own_records_in(m.answers, true);
    std::erase_if(pending_, [&](const PendingAnswer& p) { return given[p.index]; });
    if (cache_relevant(m, source, now)) update_instances(now);
}

Engine::OwnSet Engine::own_records_in(const std::vector<ResourceRecord>& records, bool fresh_only) const {
    OwnSet found;
    for (const auto& r : records) {
        std::optional<std::vector<std::uint8_t>> rdata;  // computed once, if a name matches
        for (int i = 0; i < OWN_COUNT; ++i) {
            const auto& ours = own_[i];
            if (found[i] || r.type != ours.rr.type || (fresh_only && r.ttl < ours.rr.ttl / 2) ||
                !same_name(r.name, ours.rr.name))
                continue;
            if (!rdata) rdata = canonical_rdata(r);
            if (*rdata == ours.rdata) found.set(i);
        }
    }
    return found;
}

// Another responder announces a service under our instance name with other
// data (another device given the same name). No probing happens before our
// first announcement, so this is where a clash shows. One side must give
// way, and both must agree which: the one whose SRV data compares lower
// takes a new name, "Name (2)", "Name (3)" ...; the other re-asserts its
// records so that the loser sees them.
void Engine::check_conflict(const Message& m, Clock::time_point now) {
    const auto& ours = own_[OWN_SRV].rr;
    for (const auto* section : {&m.answers, &m.additionals}) {
        for (const auto& rr : *section) {
            if (rr.type != rr_type::SRV || rr.ttl == 0 || rr.rrclass != CLASS_IN || !same_name(rr.name, ours.name))
                continue;
            const auto theirs = canonical_rdata(rr);
            const auto& mine = own_[OWN_SRV].rdata;
            if (theirs == mine) continue;
            if (mine < theirs) {
                if (rename_allowed(now)) rename_instance(now);
            } else {
                for (int i : {OWN_PTR, OWN_SRV, OWN_TXT, OWN_A}) {
                    const auto& last = own_[i].last_multicast;
                    const auto due = last ? std::max(now, *last + MIN_MULTICAST_INTERVAL) : now;
                    std::erase_if(pending_, [&](const PendingAnswer& p) { return p.index == i; });
                    pending_.push_back({i, due, std::nullopt});
                }
            }
            return;
        }
    }
}

// Spoofed records can claim our name in every packet. A real clash settles
// after one rename or two, so after a burst of renames each further one
// waits a while; until then the clash is ignored and seen again later, when
// the other side re-asserts its records.
bool Engine::rename_allowed(Clock::time_point now) {
    while (!recent_renames_.empty() && now - recent_renames_.front() >= RENAME_WINDOW) recent_renames_.pop_front();
    return recent_renames_.size() < RENAMES_BEFORE_BACKOFF || now - recent_renames_.back() >= RENAME_BACKOFF;
}

void Engine::rename_instance(Clock::time_point now) {
    recent_renames_.push_back(now);
    while (recent_renames_.size() > RENAMES_BEFORE_BACKOFF) recent_renames_.pop_front();
    if (renames_ < UINT64_MAX - 1) ++renames_;
    const std::string suffix = " (" + std::to_string(renames_ + 1) + ")";
    set_instance_label(cut_utf8(base_label_, MAX_LABEL_LENGTH - suffix.size()) + suffix);
    announce_again(now);
}

Status Engine::update_announcement(const Announcement& a, Clock::time_point now) {
    if (browse_only_) return {};
    const std::string label = cut_utf8(a.instance_name, MAX_LABEL_LENGTH);
    if (label.empty()) return fail("nom d'instance vide");
    TxtData txt = txt_data(a.txt);
    const bool new_label = label != base_label_;
    if (!new_label && std::get<TxtData>(own_[OWN_TXT].rr.data) == txt) return {};
    if (new_label) {
        // The old instance name is no longer ours: its shared PTR would
        // otherwise live on in the others' caches for its whole lifetime.
        Message bye = response_of({OWN_PTR, OWN_SRV, OWN_TXT}, 0, true);
        bye.additionals.clear();
        push(bye);
        base_label_ = label;
        renames_ = 0;
        set_instance_label(label);
    }
    // Unique records: the cache-flush bit of the announcement replaces the
    // old TXT wherever it is cached.
    own_[OWN_TXT].rr.data = std::move(txt);
    announce_again(now);
    return {};
}

void Engine::set_instance_label(const std::string& label) {
    DnsName instance = own_[OWN_SRV].rr.name;
    instance.front() = label;
    std::get<PtrData>(own_[OWN_PTR].rr.data).target = instance;
    own_[OWN_SRV].rr.name = instance;
    own_[OWN_TXT].rr.name = instance;
    own_[OWN_NSEC_INSTANCE].rr.name = instance;
    std::get<NsecData>(own_[OWN_NSEC_INSTANCE].rr.data).next = instance;
}

void Engine::announce_again(Clock::time_point now) {
    for (auto& o : own_) {
        o.rdata = canonical_rdata(o.rr);
        o.last_multicast.reset();
    }
    pending_.clear();
    announcements_sent_ = 0;
    next_announcement_ = now;
}

// Only records that lead to instances of the browsed type are cached: its
// PTR records, their instances' SRV and TXT records, the SRV targets' A
// records. A busy network's other chatter never fills the cache, and one
// host can hold only a few instances in it.
bool Engine::cache_relevant(const Message& m, Ipv4 source, Clock::time_point now) {
    std::vector<const ResourceRecord*> records;
    bool has_address = false;
    for (const auto* section : {&m.answers, &m.additionals})
        for (const auto& rr : *section)
            if (rr.rrclass == CLASS_IN) {
                records.push_back(&rr);
                has_address = has_address || rr.type == rr_type::A;
            }

    bool kept = false;
    // Each set once, however many of its records the packet repeats.
    std::map<std::pair<std::string, std::uint16_t>, DnsName> flushed;
    auto keep = [&](const ResourceRecord& rr, std::size_t max_in_set) {
        cache_.add(rr, now, source, max_in_set);
        kept = true;
        if (rr.cache_flush && rr.ttl > 0) flushed.try_emplace({name_key(rr.name), rr.type}, rr.name);
    };
    std::size_t instance_count = 0;
    std::size_t from_source = 0;
    for (const auto* e : cache_.find(browse_type_, rr_type::PTR)) {
        ++instance_count;
        if (e->source == source) ++from_source;
    }
    const DnsName& own_instance = own_[OWN_SRV].rr.name;
    for (const auto* rr : records) {
        const auto* ptr = std::get_if<PtrData>(&rr->data);
        if (!ptr || !same_name(rr->name, browse_type_) || (!browse_only_ && same_name(ptr->target, own_instance)))
            continue;
        // Goodbyes and refreshes of what is cached always count.
        if (rr->ttl == 0 || cache_.contains(*rr)) {
            keep(*rr, RecordCache::MAX_ENTRIES);
        } else if (instance_count < MAX_INSTANCES && from_source < MAX_INSTANCES_PER_SOURCE) {
            keep(*rr, RecordCache::MAX_ENTRIES);
            ++instance_count;
            ++from_source;
        }
    }
    std::vector<DnsName> instances;
    std::set<std::string> instance_keys;
    for (const auto* e : cache_.find(browse_type_, rr_type::PTR)) {
        if (const auto* ptr = std::get_if<PtrData>(&e->record.data)) {
            instances.push_back(ptr->target);
            instance_keys.insert(name_key(ptr->target));
        }
    }
    for (const auto* rr : records) {
        if ((rr->type == rr_type::SRV || rr->type == rr_type::TXT) && instance_keys.count(name_key(rr->name)))
            keep(*rr, RecordCache::MAX_SET_ENTRIES);
    }
    if (has_address) {
        std::set<std::string> host_keys;
        for (const auto& inst : instances) {
            for (const auto* e : cache_.find(inst, rr_type::SRV))
                if (const auto* srv = std::get_if<SrvData>(&e->record.data)) host_keys.insert(name_key(srv->target));
        }
        for (const auto* rr : records) {
            if (rr->type == rr_type::A && host_keys.count(name_key(rr->name))) keep(*rr, RecordCache::MAX_SET_ENTRIES);
        }
    }
    for (const auto& [set, name] : flushed) cache_.flush_record_set(name, set.second, now);
    return kept;
}

std::optional<ServiceResolved> Engine::resolve(const DnsName& instance) const {
    const auto srvs = cache_.find(instance, rr_type::SRV);
    const auto txts = cache_.find(instance, rr_type::TXT);
    if (srvs.empty() || txts.empty()) return std::nullopt;
    const auto* srv = std::get_if<SrvData>(&srvs.front()->record.data);
    const auto* txt = std::get_if<TxtData>(&txts.front()->record.data);
    if (!srv || !txt) return std::nullopt;
    ServiceResolved r;
    for (const auto* e : cache_.find(srv->target, rr_type::A)) {
        // Addresses replaced by a newer announcement go once a live one is known.
        if (e->doomed && !r.ipv4.empty()) break;
        if (const auto* a = std::get_if<AData>(&e->record.data)) {
            if (std::find(r.ipv4.begin(), r.ipv4.end(), a->address) == r.ipv4.end()) r.ipv4.push_back(a->address);
        }
    }
    if (r.ipv4.empty()) return std::nullopt;
    r.full_name = dotted_name(instance);
    r.host_name = dotted_name(srv->target);
    r.port = srv->port;
    r.txt = txt_properties(*txt);
    return r;
}

void Engine::update_instances(Clock::time_point now) {
    std::map<std::string, DnsName> current;
    for (const auto* e : cache_.find(browse_type_, rr_type::PTR)) {
        if (const auto* ptr = std::get_if<PtrData>(&e->record.data))
            current.emplace(name_key(ptr->target), ptr->target);
    }
    for (auto it = instances_.begin(); it != instances_.end();) {
        if (current.count(it->first)) {
            ++it;
            continue;
        }
        if (it->second.ever_reported) events_.push_back(ServiceRemoved{dotted_name(it->second.name)});
        it = instances_.erase(it);
    }
    for (auto& [key, name] : current) {
        if (instances_.count(key)) continue;
        Instance inst;
        inst.name = name;
        instances_.emplace(key, std::move(inst));
    }
    for (auto& [key, inst] : instances_) {
        auto resolved = resolve(inst.name);
        if (resolved) {
            if (inst.reported != resolved) {
                events_.push_back(*resolved);
                inst.reported = std::move(resolved);
                inst.ever_reported = true;
            }
            inst.next_query = Clock::time_point::max();
        } else {
            // Incomplete again (records expired): nothing says any more
            // where the device is, so it has gone as far as the browser can
            // tell. Report it afresh once it is complete, and ask for what is
            // missing meanwhile.
            if (inst.reported) {
                events_.push_back(ServiceRemoved{dotted_name(inst.name)});
                inst.ever_reported = false;  // said once, not again when the PTR goes
            }
            inst.reported.reset();
            if (inst.next_query == Clock::time_point::max()) {
                inst.next_query = now;
                inst.query_interval = 1s;
            }
        }
    }
}

std::vector<int> Engine::with_additionals(const std::vector<int>& answers) const {
    std::vector<int> out;
    auto add = [&](int i) {
        if (std::find(answers.begin(), answers.end(), i) == answers.end() &&
            std::find(out.begin(), out.end(), i) == out.end())
            out.push_back(i);
    };
    for (int i : answers) {
        switch (i) {
            case OWN_PTR:
                for (int j : {OWN_SRV, OWN_TXT, OWN_A, OWN_NSEC_INSTANCE, OWN_NSEC_HOST}) add(j);
                break;
            case OWN_SRV:
                add(OWN_A);
                add(OWN_NSEC_HOST);
                break;
            case OWN_A: add(OWN_NSEC_HOST); break;
            default: break;
        }
    }
    return out;
}

// Negative answers (NSEC) go to the additional section, as do the records
// that the answers lead to.
Message Engine::response_of(const std::vector<int>& list, std::uint32_t max_ttl, bool cache_flush) const {
    std::vector<int> answers;
    std::vector<int> extra;
    for (int i : list) {
        auto& dest = own_[i].rr.type == rr_type::NSEC ? extra : answers;
        if (std::find(dest.begin(), dest.end(), i) == dest.end()) dest.push_back(i);
    }
    for (int i : with_additionals(answers))
        if (std::find(extra.begin(), extra.end(), i) == extra.end()) extra.push_back(i);
    Message r;
    r.flags = flag::RESPONSE | flag::AUTHORITATIVE;
    auto put = [&](std::vector<ResourceRecord>& section, int i) {
        ResourceRecord rr = own_[i].rr;
        rr.ttl = std::min(rr.ttl, max_ttl);
        rr.cache_flush = rr.cache_flush && cache_flush;
        section.push_back(std::move(rr));
    };
    for (int i : answers) put(r.answers, i);
    for (int i : extra) put(r.additionals, i);
    return r;
}

void Engine::push(const Message& m, std::optional<std::pair<Ipv4, std::uint16_t>> to) {
    if (to) {
        if (queued_unicast_ >= MAX_QUEUED_UNICAST) return;
        ++queued_unicast_;
    }
    auto wire = serialize_message(m);
    if (wire) outgoing_.push_back(Outgoing{std::move(*wire), to});
}

void Engine::send_announcement(Clock::time_point now) {
    const std::vector<int> all = {OWN_PTR, OWN_SRV, OWN_TXT, OWN_A, OWN_SERVICES};
    push(response_of(all, UINT32_MAX, true));
    for (auto& o : own_) o.last_multicast = now;
    pending_.clear();  // everything just went out
    ++announcements_sent_;
    next_announcement_ = announcements_sent_ < ANNOUNCEMENTS
                             ? now + std::chrono::seconds(1 << (announcements_sent_ - 1))
                             : Clock::time_point::max();
}

void Engine::send_due_answers(Clock::time_point now) {
    std::vector<int> due;
    std::erase_if(pending_, [&](const PendingAnswer& p) {
        if (p.due > now) return false;
        // A record goes out by multicast at most once a second.
        const auto& last = own_[p.index].last_multicast;
        if (!last || now - *last >= MIN_MULTICAST_INTERVAL) due.push_back(p.index);
        return true;
    });
    if (due.empty()) return;
    const Message r = response_of(due, UINT32_MAX, true);
    push(r);
    const OwnSet sent = own_records_in(r.answers, false) | own_records_in(r.additionals, false);
    for (int i = 0; i < OWN_COUNT; ++i)
        if (sent[i]) own_[i].last_multicast = now;
}

void Engine::send_due_queries(Clock::time_point now) {
    std::vector<Question> questions;
    std::set<std::pair<std::string, std::uint16_t>> asked;
    auto ask = [&](const DnsName& name, std::uint16_t type) {
        if (asked.emplace(name_key(name), type).second) questions.push_back(Question{name, type, CLASS_IN, false});
    };
    // Continuous querying: 1 s, 2 s, 4 s ... up to an hour between queries.
    if (now >= next_browse_) {
        ask(browse_type_, rr_type::PTR);
        // The first asks for unicast answers: responders that announced
        // lately answer us alone, at once, instead of waiting to multicast.
        if (first_browse_) questions.back().unicast_response = true;
        first_browse_ = false;
        next_browse_ = now + browse_interval_;
        browse_interval_ = std::min<Clock::duration>(browse_interval_ * 2, MAX_QUERY_INTERVAL);
    }
    if (refresh_query_at_ && now >= *refresh_query_at_) {
        refresh_query_at_.reset();
        for (const auto& [name, type] : cache_.take_due_refreshes(now)) ask(name, type);
    }
    // Checked after the refreshes just taken: a record whose next refresh
    // point had also passed (the clock jumped over several) gets a query of
    // its own shortly, rather than a deadline already behind us.
    if (!refresh_query_at_ && cache_.next_refresh() <= now) refresh_query_at_ = now + random_delay(20, 500);
    for (auto& [key, inst] : instances_) {
        if (inst.next_query > now) continue;
        const auto srvs = cache_.find(inst.name, rr_type::SRV);
        if (srvs.empty()) ask(inst.name, rr_type::SRV);
        if (cache_.find(inst.name, rr_type::TXT).empty()) ask(inst.name, rr_type::TXT);
        if (!srvs.empty()) {
            if (const auto* srv = std::get_if<SrvData>(&srvs.front()->record.data))
                if (cache_.find(srv->target, rr_type::A).empty()) ask(srv->target, rr_type::A);
        }
        inst.next_query = now + inst.query_interval;
        inst.query_interval = std::min<Clock::duration>(inst.query_interval * 2, MAX_QUERY_INTERVAL);
    }
    if (questions.empty()) return;
    send_query(std::move(questions), now);
}

// The questions in one packet with as many known answers as fit, the rest of
// the known answers in further packets, each but the last marked truncated so
// that responders wait for them all (multicast DNS, section 7.2).
void Engine::send_query(std::vector<Question> questions, Clock::time_point now) {
    std::vector<ResourceRecord> known;
    for (const auto& q : questions) {
        auto k = cache_.known_answers(q.name, q.type, now);
        known.insert(known.end(), std::make_move_iterator(k.begin()), std::make_move_iterator(k.end()));
    }
    std::vector<std::vector<std::uint8_t>> packets;
    std::size_t next = 0;
    Message query;
    query.questions = std::move(questions);
    while (packets.size() < MAX_QUERY_PACKETS) {
        // The size only grows with each answer added, so the most that fit
        // are found by halving.
        std::size_t fits = 0;
        std::size_t too_many = known.size() - next + 1;
        std::vector<std::uint8_t> best;
        query.answers.clear();
        query.flags = 0;
        auto bare = serialize_message(query);
        if (!bare) return;
        best = std::move(*bare);
        const bool last_packet = packets.size() + 1 == MAX_QUERY_PACKETS;
        while (too_many - fits > 1) {
            const std::size_t mid = fits + (too_many - fits) / 2;
            query.answers.assign(known.begin() + static_cast<std::ptrdiff_t>(next),
                                 known.begin() + static_cast<std::ptrdiff_t>(next + mid));
            auto tried = serialize_message(query);
            if (!tried) return;
            if (tried->size() <= MAX_QUERY_SIZE) {
                fits = mid;
                best = std::move(*tried);
            } else {
                too_many = mid;
            }
        }
        next += fits;
        const bool more = next < known.size() && fits > 0 && !last_packet;
        if (more) {
            query.answers.assign(known.begin() + static_cast<std::ptrdiff_t>(next - fits),
                                 known.begin() + static_cast<std::ptrdiff_t>(next));
            query.flags = flag::TRUNCATED;
            auto marked = serialize_message(query);
            if (!marked) return;
            best = std::move(*marked);
        }
        packets.push_back(std::move(best));
        if (!more) break;
        query.questions.clear();
    }
    for (auto& p : packets) outgoing_.push_back(Outgoing{std::move(p), std::nullopt});
}

void Engine::tick(Clock::time_point now) {
    if (cache_.expire(now)) update_instances(now);
    if (announcements_sent_ < ANNOUNCEMENTS && now >= next_announcement_) send_announcement(now);
    send_due_answers(now);
    send_due_queries(now);
}

Clock::time_point Engine::next_deadline() const {
    Clock::time_point next =
        std::min({next_browse_, cache_.next_expiry(), refresh_query_at_.value_or(cache_.next_refresh())});
    if (announcements_sent_ < ANNOUNCEMENTS) next = std::min(next, next_announcement_);
    for (const auto& p : pending_) next = std::min(next, p.due);
    for (const auto& [key, inst] : instances_) next = std::min(next, inst.next_query);
    return next;
}

std::vector<std::uint8_t> Engine::goodbye_packet() const {
    if (browse_only_) return {};
    Message bye = response_of({OWN_PTR, OWN_SRV, OWN_TXT, OWN_A}, 0, true);
    bye.additionals.clear();
    auto wire = serialize_message(bye);
    return wire ? std::move(*wire) : std::vector<std::uint8_t>{};
}

}  // namespace ondira::mdns
