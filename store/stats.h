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

Counters load_stats();
// Adds (saturating) and rewrites; concurrent calls are serialised so no
// completed transfer is lost from the counters.
void record_stats(std::uint64_t received, std::uint64_t sent);

struct Stats {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    std::string network;
};
nlohmann::ordered_json stats_to_json(const Stats& s);

}  // namespace ondira
