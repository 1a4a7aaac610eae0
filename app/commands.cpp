// The command table: names, argument keys and kinds in conversion order, and
// the body of each command (bodies live with their subsystem).
#include <any>

#include "app/command_bridge.h"
#include "app/receive_folder_state.h"
#include "core/version.h"
#include "desktop/pickers.h"
#include "desktop/reveal.h"
#include "discovery/device_tracking.h"
#include "discovery/local_device.h"
#include "platform/link_speed.h"
#include "store/device_key.h"
#include "store/device_list.h"
#include "store/history.h"
#include "store/settings.h"
#include "store/stats.h"
#include "store/trusted_devices.h"
#include "transfer/pairing/initiator.h"
#include "transfer/progress/progress.h"
#include "transfer/send/sender.h"
#include "transfer/send/speed_limit.h"

namespace ondira {

namespace {

using nlohmann::ordered_json;

// The std::any holds the type `convert` yields, and CommandArgs::record casts to exactly that
// type. The converter's value type, the T written in the table and the T the body asks for
// therefore have to agree, or the body's lookup throws. A failed conversion leaves the lambda
// through TRY, and convert_args adds the command and key to its text.
template <class T, class F>
RecordConverter record_of(F convert) {
    return [convert](const nlohmann::json& value) -> Result<std::any> { return std::any(TRY(convert(value))); };
}

// None of these commands names a Runs value, so they take the default, Inline, and the caller
// waits while the body reads or writes the store.
void add_store_commands(CommandTable& table) {
    table.add({"get_settings", {}, [](const AppHandle&, const CommandArgs&) -> CommandResult {
                   return settings_to_json(get_settings());
               }});
    table.add({"save_settings",
               {{"settings", ArgKind::Record, record_of<AppSettings>(settings_from_json)}},
               [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   // A reference into `args`, which run_body's caller keeps alive until the body
                   // has returned.
                   const auto& settings = args.record<AppSettings>("settings");
                   // Saving comes first: if it throws, neither the send limit nor the announced
                   // name changes, and the running process does not move ahead of what was stored.
                   save_settings(app.state, settings);
                   // Reaches running sends within the limiter's sleep slice.
                   apply_send_limit(settings);
                   // "Visible par les autres": the others see the new name now.
                   announce_device_name(announced_device_name(settings));
                   // Success without data is an explicit JSON null, since a CommandResult carries
                   // either a value or an error.
                   return ordered_json(nullptr);
               }});
    // Whether the receive folder takes files, for the settings row to say.
    table.add({"check_receive_folder", {}, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
                   // A folder that cannot be used is still a successful answer: the trouble is in
                   // the "problem" and "detail" fields, not in an error text.
                   return to_json(receive_folder_state(app.state));
               }});
    table.add({"get_history", {}, [](const AppHandle&, const CommandArgs&) -> CommandResult {
                   // Made an array explicitly because a default-constructed JSON value is null;
                   // with no history the page gets [] and can loop over it as usual.
                   ordered_json list = ordered_json::array();
                   for (const HistoryEntry& e : load_history()) list.push_back(history_entry_to_json(e));
                   return list;
               }});
    table.add({"add_history_entry",
               {{"entry", ArgKind::Record, record_of<HistoryEntry>(history_entry_from_json)}},
               [](const AppHandle&, const CommandArgs& args) -> CommandResult {
                   // The record type must be the one named in record_of above, as the cast behind
                   // it accepts no other.
                   add_history_entry(args.record<HistoryEntry>("entry"));
                   return ordered_json(nullptr);
               }});
    // The entries of many files in one call: a batch of small files would
    // otherwise cost the page one round trip per file for its history.
    table.add({"add_history_entries",
               {{"entries", ArgKind::Record, record_of<std::vector<HistoryEntry>>(history_entries_from_json)}},
               [](const AppHandle&, const CommandArgs& args) -> CommandResult {
                   // The whole list is converted before the body starts, so when
                   // history_entries_from_json reports an error, no entry of the batch is added.
                   add_history_entries(args.record<std::vector<HistoryEntry>>("entries"));
                   return ordered_json(nullptr);
               }});
    table.add({"get_stats", {}, [](const AppHandle&, const CommandArgs&) -> CommandResult {
                   Counters c = load_stats();
                   // The counters come from the store, while the link speed is asked for at each
                   // request. The braces fill Stats by position, so their order has to follow its
                   // members.
                   return stats_to_json(Stats{c.received, c.sent, link_speed()});
               }});
}

void add_discovery_commands(CommandTable& table) {
    table.add({"discover_devices", {}, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
                   return devices_to_json(devices_snapshot(app.state));
               }});
    table.add({"get_local_device", {}, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
                   // A local copy, so the protocol set below changes this answer only.
                   DeviceInfo device = get_local_device();
                   // One snapshot serves both the protocol and the fingerprint. Two reads could
                   // disagree if the key were set in between, giving version 2 with an empty
                   // fingerprint.
                   const auto key = app.state.device_key->snapshot();
                   // This instance answers version 2 exactly when it holds a device key.
                   device.protocol = key ? 2 : 1;
                   ordered_json local = device_to_json(device);
                   // Without a key the field is still there, as an empty string, so the answer has
                   // the same keys in both cases.
                   local["fingerprint"] = key ? device_fingerprint(key->public_key) : std::string();
                   local["version"] = std::string(APP_VERSION);
                   return local;
               }});
}

void add_trust_commands(CommandTable& table) {
    table.add({"get_trusted_devices", {}, [](const AppHandle&, const CommandArgs&) -> CommandResult {
                   // Starts as an array for the same reason as the history list: no trusted
                   // devices answers [], not null.
                   ordered_json list = ordered_json::array();
                   for (const TrustedDevice& d : load_trusted_devices()) list.push_back(trusted_device_record(d));
                   return list;
               }});
    table.add({"remove_trusted_device",
               {{"id", ArgKind::RequiredText, {}}},
               [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   remove_trusted_device(args.text("id"));
                   // Sent after the removal; the other way round, a page that reloads its list on
                   // the event could still read the removed device.
                   emit_devices_changed(app);
                   return ordered_json(nullptr);
               }});
    // A task: it waits for both users to compare the codes.
    // "deviceId" as send_file spells it; older pages and controllers send "device_id".
    table.add({"pair_device",
               {{"deviceId", ArgKind::RequiredText, {}, "device_id"}},
               [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   // convert_args files the older spelling under "deviceId" too: {"device_id":
                   // "x"} makes this lookup return "x". A pairing that fails leaves through TRY,
                   // and its error becomes the reply from the task's thread.
                   const TrustedDevice paired = TRY(pair_with_device(app, args.text("deviceId")));
                   return ordered_json{{"id", paired.id}, {"name", paired.name}, {"fingerprint", paired.fingerprint}};
               },
               Runs::Task});
}

void add_transfer_commands(CommandTable& table) {
    // The order of the keys decides which error the caller sees, because conversion stops at the
    // first failure. An empty object is refused for "id"; {"id": "a"} passes over the optional
    // "path" and is refused for "deviceId".
    table.add({"send_file",
               {{"id", ArgKind::RequiredText, {}},
                {"path", ArgKind::OptionalText, {}},
                {"deviceId", ArgKind::RequiredText, {}},
                {"relPath", ArgKind::OptionalText, {}},
                {"session", ArgKind::OptionalText, {}},
                {"count", ArgKind::OptionalUnsigned, {}},
                {"total", ArgKind::OptionalUnsigned, {}}},
               [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   SendRequest request;
                   request.id = args.text("id");
                   // A key that is absent and one sent as null both arrive here as an empty
                   // optional.
                   request.path = args.optional_text("path");
                   request.device_id = args.text("deviceId");
                   request.rel_path = args.optional_text("relPath");
                   request.session = args.optional_text("session");
                   // A missing count means a single file, 1; an explicit 0 is kept as 0.
                   request.count = args.optional_unsigned("count").value_or(1);
                   // Left empty when not given, so send_file can tell an unknown total from a
                   // total of 0.
                   request.total = args.optional_unsigned("total");
                   // The request is moved because it is not used again. An error from send_file
                   // becomes this command's error text, and on success the value is dropped for
                   // null.
                   TRY(send_file(app, std::move(request)));
                   return ordered_json(nullptr);
               }});
    table.add({"cancel_transfer",
               {{"id", ArgKind::RequiredText, {}}},
               [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   TRY(cancel_transfer(app.state, args.text("id")));
                   return ordered_json(nullptr);
               }});
    table.add({"get_transfer_progress",
               {{"id", ArgKind::RequiredText, {}}},
               [](const AppHandle&, const CommandArgs& args) -> CommandResult {
                   // There is no error branch here: whatever get_transfer_progress returns for the
                   // id is turned into the answer.
                   return to_json(get_transfer_progress(args.text("id")));
               }});
}

void add_desktop_commands(CommandTable& table) {
    // The three dialogs run as tasks: a dialog left open holds up nothing else.
    table.add({"pick_files",
               {},
               [](const AppHandle& app, const CommandArgs&) -> CommandResult {
                   // choose may block for as long as the dialog is open, which is why this command
                   // is a task and its reply comes from another thread.
                   return to_json(files_from_choice(app.choose(PathDialog::OpenFiles)));
               },
               Runs::Task});
    table.add({"pick_folder",
               {},
               [](const AppHandle& app, const CommandArgs&) -> CommandResult {
                   // Unlike the file picker, folder_from_choice can fail, and TRY passes its error
                   // on as the reply.
                   return to_json(TRY(folder_from_choice(app.choose(PathDialog::SelectFolder))));
               },
               Runs::Task});
    table.add({"pick_receive_folder",
               {},
               [](const AppHandle& app, const CommandArgs&) -> CommandResult {
                   auto folder = receive_folder_from_choice(app.choose(PathDialog::SelectFolder));
                   // No folder is an ordinary outcome, answered with null and not with an error,
                   // so the page has to check for null before using the path.
                   if (!folder) return ordered_json(nullptr);
                   return ordered_json(*folder);
               },
               Runs::Task});
    table.add({"reveal_path",
               {{"path", ArgKind::RequiredText, {}}},
               [](const AppHandle&, const CommandArgs& args) -> CommandResult {
                   TRY(reveal_path(args.text("path")));
                   return ordered_json(nullptr);
               }});
}

}  // namespace

// The order of the groups shows only in names(); lookups do not depend on it because the names are
// distinct. CommandTable::add does not check for duplicates, so a new command needs a name no
// other group uses.
CommandTable build_command_table() {
    CommandTable table;
    add_discovery_commands(table);
    add_desktop_commands(table);
    add_transfer_commands(table);
    add_store_commands(table);
    add_trust_commands(table);
    return table;
}

}  // namespace ondira
