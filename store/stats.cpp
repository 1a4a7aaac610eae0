#include "store/stats.h"

#include <limits>

#include "core/exit_hooks.h"
#include "core/json_record.h"
#include "store/cached_store.h"
#include "store/stored_json.h"

namespace ondira {

namespace {

// Each counter stands on its own: a bad or repeated key costs only that one.
std::uint64_t counter(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return 0;
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_unsigned()) return 0;  // discarded, negative, float...
    return it->get<std::uint64_t>();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Counters counters_of(const std::optional<std::string>& text) { return text ? parse_stats_text(*text) : Counters{}; }

// Transfer threads finish at any moment; each addition happens under the
// store's lock, so no completed transfer is lost from the counters, and the
// disk gets about one write a second however many complete.
CachedStore<Counters>& counters_store() {
    // Never destroyed: transfer threads may still count while the process
    // ends, and the exit hooks (which skip destructors) write what is owed.
    static auto* store = [] {
        auto* made = new CachedStore<Counters>("stats.json", counters_of, serialize_stats);
        at_normal_exit([made] { made->flush(); });
        return made;
    }();
    return *store;
}

}  // namespace

Counters parse_stats_text(std::string_view text) {
    auto value = parse_stored_json(text);
    if (!value) return {};
    return Counters{counter(*value, "received"), counter(*value, "sent")};
}

std::string serialize_stats(const Counters& c) {
    return dump_stored_json(json_record({{"received", c.received}, {"sent", c.sent}}));
}

Counters load_stats() { return counters_store().value(); }

void record_stats(std::uint64_t received, std::uint64_t sent) {
    counters_store().change([&](Counters& c) {
        c.received = saturating_add(c.received, received);
        c.sent = saturating_add(c.sent, sent);
    });
}

void flush_stats() { counters_store().flush(); }

void reread_stats() { counters_store().reread(); }

nlohmann::ordered_json stats_to_json(const Stats& s) {
    return json_record({{"received", s.received}, {"sent", s.sent}, {"network", s.network}});
}

}  // namespace ondira
