/*
 * Reads and writes settings.json and fills in usable values where the stored ones are missing or
 * bad. Text goes through parse_settings_text to settings_from_json, which also serves values that
 * are already parsed; serialize_settings goes the other way. load_settings turns each failure into
 * "no settings", and get_settings and announced_device_name build their fallbacks on that.
 * save_settings updates the shared AppState before it writes the file.
 */
#include "store/settings.h"

#include <limits>

#include "core/json_record.h"
#include "platform/environment.h"
#include "store/record_fields.h"
#include "store/store_file.h"
#include "store/stored_json.h"

namespace ondira {

namespace {

// Indexes into the key list in settings_from_json, in the same order. `autoAcceptTrusted` has no
// place here because it is read apart from the seven required keys.
enum SettingsField : std::size_t {
    DEVICE_NAME,
    RECEIVE_FOLDER,
    AUTO_DISCOVERY,
    AUTO_ACCEPT,
    THEME,
    LIMIT_SPEED,
    LIMIT_VALUE,
};

bool is_blank(std::string_view text) { return trim_space(text).empty(); }

}  // namespace

AppSettings default_settings() { return AppSettings{}; }

std::optional<std::filesystem::path> settings_path() { return app_data_file("settings.json"); }

Result<AppSettings> settings_from_json(const nlohmann::json& value) {
    RecordFields f = TRY(RecordFields::open(
        value, {"deviceName", "receiveFolder", "autoDiscovery", "autoAccept", "theme", "limitSpeed", "limitValue"},
        "settings"));
    AppSettings s;
    s.deviceName = f.text(DEVICE_NAME);
    s.receiveFolder = f.text(RECEIVE_FOLDER);
    s.autoDiscovery = f.boolean(AUTO_DISCOVERY);
    s.autoAccept = f.boolean(AUTO_ACCEPT);
    s.theme = f.text(THEME);
    s.limitSpeed = f.boolean(LIMIT_SPEED);
    // The cast cannot cut anything off: whole_number returns at most the 32-bit maximum, or 0
    // after noting an error.
    s.limitValue = static_cast<std::uint32_t>(f.whole_number(LIMIT_VALUE, std::numeric_limits<std::uint32_t>::max()));
    if (f.first_error()) return fail(*f.first_error());
    // Files and pages from before the key exist: absent means off.
    if (value.is_object()) {
        // The array form has exactly seven values and no room for this key, so there it stays
        // false. An explicit null is refused, not taken as absent.
        auto it = value.find("autoAcceptTrusted");
        if (it != value.end()) {
            if (!it->is_boolean()) return fail("`autoAcceptTrusted` must be true or false");
            s.autoAcceptTrusted = it->get<bool>();
        }
    }
    return s;
}

Result<AppSettings> parse_settings_text(std::string_view text) {
    return settings_from_json(TRY(parse_stored_json(text)));
}

nlohmann::ordered_json settings_to_json(const AppSettings& s) {
    return json_record({{"deviceName", s.deviceName},
                        {"receiveFolder", s.receiveFolder},
                        {"autoDiscovery", s.autoDiscovery},
                        {"autoAccept", s.autoAccept},
                        {"theme", s.theme},
                        {"limitSpeed", s.limitSpeed},
                        {"limitValue", s.limitValue},
                        {"autoAcceptTrusted", s.autoAcceptTrusted}});
}

std::string serialize_settings(const AppSettings& s) { return dump_stored_json(settings_to_json(s)); }

// No folder, an unreadable file and invalid text all look the same to the caller. One bad required
// field discards the whole record, not just that field.
std::optional<AppSettings> load_settings() {
    auto path = settings_path();
    if (!path) return std::nullopt;
    auto text = read_text_file(*path);
    if (!text) return std::nullopt;
    auto parsed = parse_settings_text(*text);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

std::string announced_device_name(const std::optional<AppSettings>& settings) {
    if (settings) {
        std::string name(trim_space(settings->deviceName));
        if (!name.empty()) return name;
    }
    return default_device_name();
}

AppSettings get_settings() {
    std::optional<AppSettings> stored = load_settings();
    AppSettings s = stored.value_or(default_settings());
    // The default name "Mon-PC" is not blank, so the blank check further down would let it
    // through; it has to be replaced here.
    if (!stored) s.deviceName = announced_device_name(std::nullopt);
    // Blank and not just empty: a folder of "  " also gives way to the default. This fills only
    // the returned copy; nothing is written back.
    if (is_blank(s.receiveFolder)) s.receiveFolder = default_receive_folder().string();
    if (is_blank(s.deviceName)) s.deviceName = default_device_name();
    return s;
}

void save_settings(const AppState& state, const AppSettings& settings) {
    // One lock at a time, and neither held while the file is written.
    state.receive_folder->set(settings.receiveFolder);
    // The running state changes before the file does, so the choices hold for this run even when
    // there is no folder to store them in.
    state.auto_accept->set(settings.autoAccept);
    state.auto_accept_trusted->set(settings.autoAcceptTrusted);
    if (auto path = settings_path()) write_file_atomically(*path, serialize_settings(settings));
}

}  // namespace ondira
