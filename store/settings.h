// The user's settings (settings.json) and the defaults other parts share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/result.h"

namespace ondira {

struct AppSettings {
    std::string deviceName = "Mon-PC";
    std::string receiveFolder;
    bool autoDiscovery = true;
    bool autoAccept = false;
    std::string theme = "dark";
    bool limitSpeed = false;
    std::uint32_t limitValue = 250;
    // A later addition: optional in the file and in the bridge's record.
    bool autoAcceptTrusted = false;

    bool operator==(const AppSettings&) const = default;
};

AppSettings default_settings();
std::optional<std::filesystem::path> settings_path();

// File text -> record: leading U+FEFF and surrounding white space skipped,
// members in any order, unknown keys ignored, each of the seven keys exactly
// once with its type; or the seven values as an array in field order.
// `autoAcceptTrusted`, when present in the object, must be true or false;
// absent, it is false.
Result<AppSettings> parse_settings_text(std::string_view text);
// An already parsed JSON value (the bridge's `settings` record) -> record.
Result<AppSettings> settings_from_json(const nlohmann::json& value);
nlohmann::ordered_json settings_to_json(const AppSettings& s);
// Pretty-printed, two spaces, field order, no trailing line break.
std::string serialize_settings(const AppSettings& s);

std::optional<AppSettings> load_settings();

// The name this device announces for the given stored settings: the stored
// deviceName trimmed, when not blank; otherwise the default device name.
std::string announced_device_name(const std::optional<AppSettings>& settings);

// Command bodies. Without valid stored settings get_settings reports the
// announced name, not the "Mon-PC" of the defaults, so the panel shows what
// peers see and a first save keeps that name.
AppSettings get_settings();
void save_settings(const AppState& state, const AppSettings& settings);

}  // namespace ondira
