/*
 * Turns the transfer history from JSON text into HistoryEntry records and back, and keeps the list
 * in one shared CachedStore. Stored text passes through parse_history_text, which drops bad
 * entries one by one, while a list handed in by a call passes through history_entries_from_json,
 * which refuses the whole list for one bad entry. Both rely on history_entry_from_json for the
 * single record. Additions go in at the front and the tail is then cut to HISTORY_LIMIT, so the
 * order of the list is what decides which entries are dropped.
 */
#include "store/history.h"

#include <limits>
#include <string>

#include "core/exit_hooks.h"
#include "core/json_record.h"
#include "store/cached_store.h"
#include "store/record_fields.h"
#include "store/stored_json.h"

namespace ondira {

namespace {

// Each value is an index into the key list that history_entry_from_json gives to
// RecordFields::open. Both must keep the same order, or a getter reads another field's value.
enum HistoryField : std::size_t { ID, NAME, EXT, SIZE, TO, AGO, FROM, STATUS, TIMESTAMP };

// No text and text that is not a list both end as an empty history, not as an error.
std::vector<HistoryEntry> entries_of(const std::optional<std::string>& text) {
    if (!text) return {};
    auto entries = parse_history_text(*text);
    if (!entries) return {};
    return std::move(entries).value();
}

// Every file the page sends or receives adds an entry; a folder of photos
// would otherwise rewrite and flush the whole list once per photo.
CachedStore<std::vector<HistoryEntry>>& history_store() {
    // Never destroyed, like the counters' store; written at normal exit.
    static auto* store = [] {
        // The initialiser of a local static runs once even when several threads arrive together,
        // so there is one store and one exit hook.
        auto* made = new CachedStore<std::vector<HistoryEntry>>("history.json", entries_of, serialize_history);
        at_normal_exit([made] { made->flush(); });
        return made;
    }();
    return *store;
}

}  // namespace

Result<HistoryEntry> history_entry_from_json(const nlohmann::json& value) {
    RecordFields f = TRY(RecordFields::open(
        value, {"id", "name", "ext", "size", "to", "ago", "from", "status", "timestamp"}, "history entry"));
    HistoryEntry e;
    e.id = f.text(ID);
    e.name = f.text(NAME);
    e.ext = f.text(EXT);
    e.size = f.whole_number(SIZE, std::numeric_limits<std::uint64_t>::max());
    e.to = f.text(TO);
    e.ago = f.text(AGO);
    e.from = f.optional_text(FROM);
    e.status = f.optional_text(STATUS);
    e.timestamp = f.optional_text(TIMESTAMP);
    // The getters hand back empty values after a problem, so `e` may be half filled until this
    // check has passed.
    if (f.first_error()) return fail(*f.first_error());
    return e;
}

Result<std::vector<HistoryEntry>> history_entries_from_json(const nlohmann::json& value) {
    if (!value.is_array()) return fail("expected a list of history entries");
    // Checked before any entry is converted: 200 entries pass, 201 are refused at once.
    if (value.size() > HISTORY_LIMIT)
        return fail("at most " + std::to_string(HISTORY_LIMIT) + " history entries, got " +
                    std::to_string(value.size()));
    std::vector<HistoryEntry> entries;
    entries.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto entry = history_entry_from_json(value[i]);
        // The index counts from 0, so a third entry without a name reads "entry 2: missing key
        // `name`".
        if (!entry) return fail("entry " + std::to_string(i) + ": " + entry.error());
        entries.push_back(std::move(entry).value());
    }
    return entries;
}

nlohmann::ordered_json history_entry_to_json(const HistoryEntry& e) {
    // The keys must match those read by history_entry_from_json; a renamed one would cost the
    // field, or the whole entry if the field is required.
    return json_record({{"id", e.id},
                        {"name", e.name},
                        {"ext", e.ext},
                        {"size", e.size},
                        {"to", e.to},
                        {"ago", e.ago},
                        {"from", e.from},
                        {"status", e.status},
                        {"timestamp", e.timestamp}});
}

Result<std::vector<HistoryEntry>> parse_history_text(std::string_view text) {
    const nlohmann::json value = TRY(parse_stored_json(text));
    if (!value.is_array()) return fail("history must be an array");
    std::vector<HistoryEntry> entries;
    entries.reserve(value.size());
    // A bad entry costs only itself: the user keeps the rest of the history.
    // No limit applies when reading.
    for (const auto& element : value) {
        auto entry = history_entry_from_json(element);
        if (entry) entries.push_back(std::move(entry).value());
    }
    return entries;
}

std::string serialize_history(const std::vector<HistoryEntry>& entries) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const HistoryEntry& e : entries) list.push_back(history_entry_to_json(e));
    return dump_stored_json(list);
}

std::vector<HistoryEntry> load_history() { return history_store().value(); }

void add_history_entry(const HistoryEntry& entry) {
    history_store().change([&](std::vector<HistoryEntry>& entries) {
        // Newest first means the cut below takes the oldest: a full list grows to 201 and loses
        // its last entry.
        entries.insert(entries.begin(), entry);
        if (entries.size() > HISTORY_LIMIT) entries.resize(HISTORY_LIMIT);
    });
}

void add_history_entries(const std::vector<HistoryEntry>& newest_first) {
    if (newest_first.empty()) return;
    history_store().change([&](std::vector<HistoryEntry>& entries) {
        // The block keeps its own order: [c, b] added to [a] gives [c, b, a], the same as adding b
        // and then c.
        entries.insert(entries.begin(), newest_first.begin(), newest_first.end());
        if (entries.size() > HISTORY_LIMIT) entries.resize(HISTORY_LIMIT);
    });
}

void flush_history() { history_store().flush(); }

void reread_history() { history_store().reread(); }

}  // namespace ondira
