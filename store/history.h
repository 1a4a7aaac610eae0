// The transfer history (history.json): at most 200 entries, newest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace ondira {

inline constexpr std::size_t HISTORY_LIMIT = 200;

struct HistoryEntry {
    std::string id;
    std::string name;
    std::string ext;
    std::uint64_t size = 0;
    std::string to;
    std::string ago;
    std::optional<std::string> from;
    std::optional<std::string> status;
    std::optional<std::string> timestamp;

    bool operator==(const HistoryEntry&) const = default;
};

// Object (or array of the nine values) -> entry; null optionals are absent.
Result<HistoryEntry> history_entry_from_json(const nlohmann::json& value);
nlohmann::ordered_json history_entry_to_json(const HistoryEntry& e);
// A list of entries, newest first, for one call that adds them all: every
// entry must be good (the first bad one is named) and there are at most
// HISTORY_LIMIT of them, as more could never be kept.
Result<std::vector<HistoryEntry>> history_entries_from_json(const nlohmann::json& value);

// The good entries of a list; an error only when the text is not a list.
Result<std::vector<HistoryEntry>> parse_history_text(std::string_view text);
std::string serialize_history(const std::vector<HistoryEntry>& entries);

// The list lives in memory once read; history.json follows it within about
// a second (see CachedStore).
std::vector<HistoryEntry> load_history();
void add_history_entry(const HistoryEntry& entry);
// Adds entries listed newest first, as if each were added oldest first.
void add_history_entries(const std::vector<HistoryEntry>& newest_first);
// Writes now what history.json is still owed.
void flush_history();
// Reads history.json again at the next use, after writing what it is owed:
// for whoever changed the file behind the store's back (tests).
void reread_history();

}  // namespace ondira
