// Byte counters (stats.json) and the `get_stats` record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ondira {

struct Counters {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    bool operator==(const Counters&) const = default;
};

Counters parse_stats_text(std::string_view text);  // lenient: bad keys read as 0
std::string serialize_stats(const Counters& c);

// The counters live in memory once read; stats.json follows them within
// about a second (see CachedStore).
Counters load_stats();
// Adds (saturating); concurrent calls are serialised so no completed
// transfer is lost from the counters.
void record_stats(std::uint64_t received, std::uint64_t sent);
// Writes now what stats.json is still owed.
void flush_stats();
// Reads stats.json again at the next use, after writing what it is owed:
// for whoever changed the file behind the store's back (tests).
void reread_stats();

struct Stats {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    std::string network;
};
nlohmann::ordered_json stats_to_json(const Stats& s);

}  // namespace ondira
