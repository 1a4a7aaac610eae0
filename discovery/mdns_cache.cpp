/*
 * Keeps received records in a sorted map whose keys begin with name and type, so that a record set
 * is one contiguous run for for_each_in_set() to walk. add() creates or renews entries; goodbyes
 * and flushes only mark them doomed, and expire() does the removal, so an entry past its time
 * still shows in find() until then. The clock is not read here: callers pass `now`, and
 * next_expiry() and next_refresh() tell them when to call again.
 */
#include "discovery/mdns_cache.h"

#include <algorithm>

namespace ondira::mdns {
namespace {

constexpr auto GOODBYE_DELAY = std::chrono::seconds(1);

std::string set_key(const DnsName& name, std::uint16_t type) {
    std::string key = name_key(name);
    key += static_cast<char>(type >> 8);
    key += static_cast<char>(type & 0xFF);
    return key;
}

// The TTL is not part of the key, so a goodbye finds the entry it ends, and a repeated
// announcement renews its entry instead of adding a second.
std::string entry_key(const ResourceRecord& rr) {
    std::string key = set_key(rr.name, rr.type);
    const auto data = canonical_rdata(rr);
    key.append(data.begin(), data.end());
    return key;
}

template <class Map, class F>
void for_each_in_set(Map& entries, const DnsName& name, std::uint16_t type, F f) {
    const std::string prefix = set_key(name, type);
    for (auto it = entries.lower_bound(prefix); it != entries.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it)
        f(it->second);
}

}  // namespace

void RecordCache::add(const ResourceRecord& record, Clock::time_point now, std::array<std::uint8_t, 4> source,
                      std::size_t max_in_set) {
    const std::string key = entry_key(record);
    auto it = entries_.find(key);
    if (record.ttl == 0) {
        // Repeated goodbyes must not push the expiry back, so a doomed entry is left as it is; an
        // unknown record's goodbye stores nothing.
        if (it != entries_.end() && !it->second.doomed) {
            it->second.doomed = true;
            it->second.expires = now + GOODBYE_DELAY;
            it->second.next_refresh = Clock::time_point::max();
        }
        return;
    }
    // The limits hold for new entries only: a known record is renewed even in a full cache. Doomed
    // entries still count towards their set.
    if (it == entries_.end()) {
        if (entries_.size() >= MAX_ENTRIES) return;
        if (max_in_set < MAX_ENTRIES) {
            std::size_t in_set = 0;
            for_each_in_set(entries_, record.name, record.type, [&](const CacheEntry&) { ++in_set; });
            if (in_set >= max_in_set) return;
        }
        it = entries_.emplace(key, CacheEntry{}).first;
        it->second.source = source;
    }
    // This also revives a doomed entry. schedule_refresh() has to come last, since it reads the
    // fields set here.
    CacheEntry& e = it->second;
    e.record = record;
    e.received = now;
    e.original_ttl = record.ttl;
    e.expires = now + std::chrono::seconds(record.ttl);
    e.doomed = false;
    e.refreshes_sent = 0;
    schedule_refresh(e);
}

bool RecordCache::contains(const ResourceRecord& record) const { return entries_.count(entry_key(record)) > 0; }

// Queries at 80, 85, 90 and 95 % of the TTL, each plus up to 2 % at random
// so that every browser on the link does not ask at the same instant.
void RecordCache::schedule_refresh(CacheEntry& e) {
    if (e.doomed || e.refreshes_sent >= 4) {
        e.next_refresh = Clock::time_point::max();
        return;
    }
    std::uniform_int_distribution<int> jitter(0, 20);
    // Seconds times permille gives milliseconds directly: with a TTL of 120 the first query falls
    // 96 to 98.4 s after receipt, the fourth 114 to 116.4 s. The product needs 64 bits for long
    // TTLs.
    const int permille = 800 + 50 * e.refreshes_sent + jitter(rng_);
    e.next_refresh = e.received + std::chrono::milliseconds(std::int64_t{e.original_ttl} * permille);
}

void RecordCache::flush_record_set(const DnsName& name, std::uint16_t type, Clock::time_point now) {
    for_each_in_set(entries_, name, type, [&](CacheEntry& e) {
        if (!e.doomed && now - e.received > GOODBYE_DELAY) {
            e.doomed = true;
            // An entry with 0.4 s left keeps that: a flush never prolongs a life.
            e.expires = std::min(e.expires, now + GOODBYE_DELAY);
            e.next_refresh = Clock::time_point::max();
        }
    });
}

// The pointers lead into the map and hold until expire() drops their entries.
std::vector<const CacheEntry*> RecordCache::find(const DnsName& name, std::uint16_t type) const {
    std::vector<const CacheEntry*> out;
    for_each_in_set(entries_, name, type, [&](const CacheEntry& e) { out.push_back(&e); });
    std::stable_sort(out.begin(), out.end(), [](const CacheEntry* a, const CacheEntry* b) {
        if (a->doomed != b->doomed) return !a->doomed;
        return a->received > b->received;
    });
    return out;
}

bool RecordCache::expire(Clock::time_point now) {
    return std::erase_if(entries_, [&](const auto& kv) { return kv.second.expires <= now; }) > 0;
}

std::vector<std::pair<DnsName, std::uint16_t>> RecordCache::take_due_refreshes(Clock::time_point now) {
    std::vector<std::pair<DnsName, std::uint16_t>> out;
    bool any_due = false;
    for (const auto& [key, e] : entries_) any_due = any_due || e.next_refresh <= now;
    if (!any_due) return out;
    // A query goes out anyway: records close to their own refresh point ride
    // along, so that a settled network refreshes many records per query
    // instead of one query each.
    std::string last_set;
    for (auto& [key, e] : entries_) {
        if (e.next_refresh == Clock::time_point::max()) continue;
        // For a TTL of 120 this is 12 s, so an entry due at 102 s can ride along from 90 s on.
        const auto early = std::chrono::milliseconds(std::int64_t{e.original_ttl} * REFRESH_EARLY_PERMILLE);
        if (e.next_refresh > now + early) continue;
        // Counted before the duplicate check below, so that each near-due entry moves to its next
        // refresh point although its set is returned once.
        ++e.refreshes_sent;
        schedule_refresh(e);
        const std::string set = set_key(e.record.name, e.record.type);
        if (set == last_set) continue;  // entries of one set are adjacent
        last_set = set;
        out.emplace_back(e.record.name, e.record.type);
    }
    return out;
}

void RecordCache::refresh_asked_by_another(const DnsName& name, std::uint16_t type, Clock::time_point now) {
    for_each_in_set(entries_, name, type, [&](CacheEntry& e) {
        if (e.next_refresh == Clock::time_point::max()) return;
        const auto early = std::chrono::milliseconds(std::int64_t{e.original_ttl} * REFRESH_EARLY_PERMILLE);
        if (e.next_refresh > now + early) return;
        // The entry only moves to its next refresh point; add() restarts the count if the answer
        // does arrive.
        ++e.refreshes_sent;
        schedule_refresh(e);
    });
}

std::vector<ResourceRecord> RecordCache::known_answers(const DnsName& name, std::uint16_t type,
                                                       Clock::time_point now) const {
    std::vector<ResourceRecord> out;
    for_each_in_set(entries_, name, type, [&](const CacheEntry& e) {
        if (e.doomed || e.expires <= now) return;
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(e.expires - now).count();
        // Whole seconds, rounded down: with a TTL of 120, 60.9 s left counts as 60 and is left
        // out, while 61 s is included.
        if (left <= e.original_ttl / 2) return;
        ResourceRecord rr = e.record;
        rr.ttl = static_cast<std::uint32_t>(left);
        rr.cache_flush = false;
        out.push_back(std::move(rr));
    });
    return out;
}

Clock::time_point RecordCache::next_expiry() const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [key, e] : entries_) next = std::min(next, e.expires);
    return next;
}

// Gives max() when no refresh is scheduled; adding a duration to that would overflow.
Clock::time_point RecordCache::next_refresh() const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [key, e] : entries_) next = std::min(next, e.next_refresh);
    return next;
}

}  // namespace ondira::mdns
