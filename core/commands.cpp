// The command table: names, argument keys and kinds in conversion order, and
// the body of each command (bodies live with their subsystem).
#include <any>

#include "core/command_bridge.h"
#include "discovery/link_speed.h"
#include "store/history.h"
#include "store/settings.h"
#include "store/stats.h"

namespace ondira {

namespace {

using nlohmann::ordered_json;

template <class T, class F>
RecordConverter record_of(F convert) {
    // Captures the converter by copy, since the returned lambda outlives this call. On success the
    // std::any holds exactly a T, and a std::any gives its value back only under that same type,
    // so the record type named here and the one the command body asks for must agree.
    return [convert](const nlohmann::json& value) -> Result<std::any> {
        Result<T> r = convert(value);
        if (!r) return fail(r.error());
        return std::any(std::move(r.value()));
    };
}

void add_store_commands(CommandTable& table) {
    table.add({"get_settings", {}, [](const AppHandle&, const CommandArgs&) -> CommandResult {
                   return settings_to_json(get_settings());
               }});
    // The settings arrive already converted: a value that settings_from_json rejects becomes the
    // converter's error. The body passes the shared state along with the record, and its JSON null
    // means done with nothing to report.
    table.add({"save_settings",
               {{"settings", ArgKind::Record, record_of<AppSettings>(settings_from_json)}},
               [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   save_settings(app.state, args.record<AppSettings>("settings"));
                   return ordered_json(nullptr);
               }});
    table.add({"get_history", {}, [](const AppHandle&, const CommandArgs&) -> CommandResult {
                   ordered_json list = ordered_json::array();
                   for (const HistoryEntry& e : load_history()) list.push_back(history_entry_to_json(e));
                   return list;
               }});
    table.add({"add_history_entry",
               {{"entry", ArgKind::Record, record_of<HistoryEntry>(history_entry_from_json)}},
               [](const AppHandle&, const CommandArgs& args) -> CommandResult {
                   add_history_entry(args.record<HistoryEntry>("entry"));
                   return ordered_json(nullptr);
               }});
    table.add({"get_stats", {}, [](const AppHandle&, const CommandArgs&) -> CommandResult {
                   Counters c = load_stats();
                   // The braces fill Stats by position: received, then sent, then link speed. The
                   // two counters come from load_stats, while the speed is asked for afresh on
                   // each call.
                   return stats_to_json(Stats{c.received, c.sent, link_speed()});
               }});
}

}  // namespace

CommandTable build_command_table() {
    CommandTable table;
    add_store_commands(table);
    return table;
}

}  // namespace ondira
