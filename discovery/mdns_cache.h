// The browser's record cache: what other responders told us, each record kept
// for its TTL, refreshed by queries near the end of its life, and dropped one
// second after a goodbye (TTL 0) or a cache-flush announcement replaced it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "discovery/dns_message.h"

namespace ondira::mdns {

using Clock = std::chrono::steady_clock;

struct CacheEntry {
    ResourceRecord record;
    std::array<std::uint8_t, 4> source{};  // the address the record first came from
    Clock::time_point received;
    Clock::time_point expires;
    std::uint32_t original_ttl = 0;
    // Said goodbye, or flushed by a newer announcement of its record set:
    // kept for one second in case the goodbye was premature, then dropped.
    bool doomed = false;
    int refreshes_sent = 0;  // of the four queries at 80, 85, 90 and 95 % of the TTL
    Clock::time_point next_refresh = Clock::time_point::max();
};

class RecordCache {
public:
    static constexpr std::size_t MAX_ENTRIES = 4096;
    // Entries of one record set (a name and type): a host has an address or
    // two, an instance one SRV and one TXT, plus their replaced versions for
    // a second. More is a flood, and would fill the cache for everyone.
    static constexpr std::size_t MAX_SET_ENTRIES = 8;
    // How early, in thousandths of its TTL, a record may be refreshed along
    // with another record's due refresh.
    static constexpr std::int64_t REFRESH_EARLY_PERMILLE = 100;

    explicit RecordCache(std::uint64_t seed) : rng_(seed) {}

    // Stores a record from a response; a TTL of 0 dooms the matching entry.
    // A new record is not stored while the cache is full, or while its set
    // holds `max_in_set` entries (the browsed type's PTR set, one entry per
    // instance, is bounded by its caller instead).
    void add(const ResourceRecord& record, Clock::time_point now, std::array<std::uint8_t, 4> source = {},
             std::size_t max_in_set = MAX_SET_ENTRIES);
    bool contains(const ResourceRecord& record) const;
    // Cache-flush: dooms the entries of the record set received more than one
    // second ago (the ones just received in the same packet survive).
    void flush_record_set(const DnsName& name, std::uint16_t type, Clock::time_point now);
    // Entries of one record set, the live ones first, newest first.
    std::vector<const CacheEntry*> find(const DnsName& name, std::uint16_t type) const;
    // Drops what has expired; true when anything was dropped.
    bool expire(Clock::time_point now);
    // When a refresh point has passed: the record sets with an entry within
    // REFRESH_EARLY_PERMILLE of its TTL of its refresh point, those counted as
    // asked. Empty when nothing is due yet.
    std::vector<std::pair<DnsName, std::uint16_t>> take_due_refreshes(Clock::time_point now);
    // Another browser asked for this record set (duplicate question
    // suppression): the answer will refresh it for us too, so entries near
    // their refresh point count theirs as sent.
    void refresh_asked_by_another(const DnsName& name, std::uint16_t type, Clock::time_point now);
    // Entries with more than half their TTL left, with the TTL they have left:
    // the known answers a query carries.
    std::vector<ResourceRecord> known_answers(const DnsName& name, std::uint16_t type, Clock::time_point now) const;
    Clock::time_point next_expiry() const;
    Clock::time_point next_refresh() const;
    std::size_t size() const { return entries_.size(); }

private:
    void schedule_refresh(CacheEntry& e);

    std::map<std::string, CacheEntry> entries_;  // key: name, type, then data
    std::mt19937_64 rng_;
};

}  // namespace ondira::mdns
