#include "store/stats.h"

#include <limits>
#include <mutex>

#include "store/store_file.h"
#include "store/stored_json.h"

namespace ondira {

namespace {

std::optional<std::filesystem::path> stats_path() { return app_data_file("stats.json"); }

// Each counter stands on its own: a bad or repeated key costs only that one.
std::uint64_t counter(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return 0;
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_unsigned()) return 0;  // discarded, negative, float...
    return it->get<std::uint64_t>();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Transfer threads finish at any moment; each read-add-write must complete
// before the next begins, or one of two simultaneous completions is lost.
std::mutex& stats_update_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

Counters parse_stats_text(std::string_view text) {
    auto value = parse_stored_json(text);
    if (!value) return {};
    return Counters{counter(*value, "received"), counter(*value, "sent")};
}

std::string serialize_stats(const Counters& c) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["received"] = c.received;
    j["sent"] = c.sent;
    return dump_stored_json(j);
}

Counters load_stats() {
    auto path = stats_path();
    if (!path) return {};
    auto text = read_text_file(*path);
    if (!text) return {};
    return parse_stats_text(*text);
}

void record_stats(std::uint64_t received, std::uint64_t sent) {
    std::lock_guard<std::mutex> guard(stats_update_mutex());
    auto path = stats_path();
    if (!path) return;
    Counters c = load_stats();
    c.received = saturating_add(c.received, received);
    c.sent = saturating_add(c.sent, sent);
    write_file_atomically(*path, serialize_stats(c));
}

nlohmann::ordered_json stats_to_json(const Stats& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["received"] = s.received;
    j["sent"] = s.sent;
    j["network"] = s.network;
    return j;
}

}  // namespace ondira
