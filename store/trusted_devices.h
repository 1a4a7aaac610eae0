// The devices this one has paired with (trusted_devices.json): each one's id,
// name and proven long-term public key. Read from the file at every use and
// written whole, atomically, at every change: changes are rare (a pairing, a
// removal, a last-seen date at most once a minute per device). Every change
// re-reads the file under a lock that all processes take
// (trusted_devices.lock beside it), so none undoes another's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/keys.h"

namespace ondira {

// More than anyone pairs by hand; a file grown beyond it keeps the newest.
inline constexpr std::size_t TRUSTED_DEVICES_LIMIT = 256;
// last_seen is a date for the user, not a log: one write a minute is enough.
inline constexpr std::uint64_t LAST_SEEN_RESOLUTION_MS = 60'000;

struct TrustedDevice {
    std::string id;
    std::string name;
    PublicKey key{};
    std::string fingerprint;
    std::uint64_t paired = 0;     // ms since the epoch
    std::uint64_t last_seen = 0;  // ms since the epoch

    bool operator==(const TrustedDevice&) const = default;
};

// 64 lowercase hex digits <-> key.
std::string key_to_hex(const PublicKey& key);
std::optional<PublicKey> key_from_hex(std::string_view hex);

Result<TrustedDevice> trusted_device_from_json(const nlohmann::json& value);
nlohmann::ordered_json trusted_device_to_json(const TrustedDevice& device);

// The record the page and `trusted --json` show: {id, name, fingerprint,
// paired, lastSeen}, dates in ms since the epoch, no key.
nlohmann::ordered_json trusted_device_record(const TrustedDevice& device);

// The good entries of a list (a bad one costs only itself, a repeated id
// keeps its first entry); an error only when the text is not a list.
Result<std::vector<TrustedDevice>> parse_trusted_devices_text(std::string_view text);
std::string serialize_trusted_devices(const std::vector<TrustedDevice>& devices);

// The store in the application-data folder. Every function is safe to call
// from any thread; without a folder the list is empty and nothing is kept.
std::vector<TrustedDevice> load_trusted_devices();
std::optional<TrustedDevice> find_trusted_device(std::string_view id);
std::optional<TrustedDevice> find_trusted_key(const PublicKey& key);
inline constexpr char TRUSTED_ID_TAKEN_ERROR[] =
    "un appareil de confiance porte déjà cet identifiant avec une autre clé : retirez-le des appareils de "
    "confiance (ondira trusted remove, ou « Gérer » dans la fenêtre) avant d'associer celui-ci";

// Adds the entry, or replaces the one of the same id and key (a pairing
// again, a new name); another entry holding the same key goes, since a key
// stands for one installation. An id held by another key is never taken
// over: peer_key_changed (TRUSTED_ID_TAKEN_ERROR) until the user removes the
// old entry.
Status add_trusted_device(const TrustedDevice& device);
// False when the id was not there (not an error for the caller).
bool remove_trusted_device(std::string_view id);
// Notes a trusted connection, writing only when the stored date is older
// than LAST_SEEN_RESOLUTION_MS.
void touch_trusted_device(std::string_view id, std::uint64_t now_ms);

}  // namespace ondira
