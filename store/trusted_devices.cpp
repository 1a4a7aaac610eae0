/*
 * Keeps the paired devices as one JSON array on disk and goes back to that file for each lookup
 * and each change, so no copy of the list lives in memory between calls. Lookups take the process
 * mutex, parse the file and search the result. Changes pass through change_store, which holds the
 * mutex and, where it can, the lock file while a callback edits the freshly read list and writes
 * it. A missing file, or one that is not a JSON array, reads as an empty list, and an entry that
 * fails its checks is dropped without losing the others.
 */
#include "store/trusted_devices.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/json_record.h"
#include "platform/file_lock.h"
#include "store/record_fields.h"
#include "store/store_file.h"
#include "store/stored_json.h"

namespace ondira {

namespace {

// Positions in the name list that trusted_device_from_json hands to RecordFields::open, so both
// must keep the same order: PAIRED is 4 and "paired" is the fifth name there.
enum TrustedField : std::size_t { ID, NAME, KEY, FINGERPRINT, PAIRED, LAST_SEEN };

constexpr char FILE_NAME[] = "trusted_devices.json";
// Beside the list: the list itself is replaced by a rename at every write,
// so a lock on it would be on a file that is gone.
constexpr char LOCK_NAME[] = "trusted_devices.lock";

// One read-modify-write at a time within the process; the lock file holds
// the other processes back.
std::mutex& store_mutex() {
    // A function-local static is built on first use, even when several threads arrive at once.
    static std::mutex m;
    return m;
}

// Uppercase digits give -1 like any other character, so a key has a single accepted spelling.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The caller holds store_mutex(), which is not recursive, so this must not take it again.
std::vector<TrustedDevice> read_locked() {
    auto path = app_data_file(FILE_NAME);
    if (!path) return {};
    auto text = read_text_file(*path);
    if (!text) return {};
    auto devices = parse_trusted_devices_text(*text);
    if (!devices) return {};
    return std::move(devices).value();
}

bool write_locked(const std::vector<TrustedDevice>& devices) {
    auto path = app_data_file(FILE_NAME);
    if (!path) return false;
    return write_file_atomically(*path, serialize_trusted_devices(devices));
}

// Reads the list, lets `change` edit it, and writes it back when `change`
// says so, all under the lock of every process that keeps this list: the
// window, a receiver and `ondira trusted remove` each re-read what the
// others wrote, so none of them writes back an entry another removed.
// Without a lock file (a folder that cannot hold one) the change still
// happens, held back within this process only.
template <typename Change>
auto change_store(Change change) {
    // The mutex is taken before the lock file and, as locals are destroyed in reverse order,
    // released after it. `change` runs with both held, so it must not call load_trusted_devices or
    // another function that locks the same mutex.
    std::lock_guard lock(store_mutex());
    std::optional<FileLock> across;
    if (auto lock_path = app_data_file(LOCK_NAME)) {
        if (auto taken = FileLock::acquire(*lock_path)) across = std::move(*taken);
    }
    std::vector<TrustedDevice> devices = read_locked();
    return change(devices);
}

}  // namespace

std::string key_to_hex(const PublicKey& key) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : key) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

// Each pair of digits makes one byte, high half first: "a3" gives 10 and 3, and 10 << 4 | 3 is
// 163.
std::optional<PublicKey> key_from_hex(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    PublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        int hi = hex_value(hex[2 * i]);
        int lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return key;
}

Result<TrustedDevice> trusted_device_from_json(const nlohmann::json& value) {
    RecordFields f =
        TRY(RecordFields::open(value, {"id", "name", "key", "fingerprint", "paired", "last_seen"}, "trusted device"));
    TrustedDevice d;
    d.id = f.text(ID);
    d.name = f.text(NAME);
    const std::string key_hex = f.text(KEY);
    d.fingerprint = f.text(FINGERPRINT);
    d.paired = f.whole_number(PAIRED, std::numeric_limits<std::uint64_t>::max());
    d.last_seen = f.whole_number(LAST_SEEN, std::numeric_limits<std::uint64_t>::max());
    // The fields are all read first and checked here together, so nothing from `d` is used if one
    // of them was missing or of the wrong kind.
    if (f.first_error()) return fail(*f.first_error());
    if (d.id.empty()) return fail("`id` must not be empty");
    auto key = key_from_hex(key_hex);
    if (!key) return fail("`key` must be 64 lowercase hex digits");
    d.key = *key;
    return d;
}

// These names must match the list in trusted_device_from_json, or the entries written here would
// be dropped at the next read.
nlohmann::ordered_json trusted_device_to_json(const TrustedDevice& d) {
    return json_record({{"id", d.id},
                        {"name", d.name},
                        {"key", key_to_hex(d.key)},
                        {"fingerprint", d.fingerprint},
                        {"paired", d.paired},
                        {"last_seen", d.last_seen}});
}

nlohmann::ordered_json trusted_device_record(const TrustedDevice& d) {
    return json_record({{"id", d.id},
                        {"name", d.name},
                        {"fingerprint", d.fingerprint},
                        {"paired", d.paired},
                        {"lastSeen", d.last_seen}});
}

Result<std::vector<TrustedDevice>> parse_trusted_devices_text(std::string_view text) {
    const nlohmann::json value = TRY(parse_stored_json(text));
    if (!value.is_array()) return fail("trusted devices must be an array");
    std::vector<TrustedDevice> devices;
    for (const auto& element : value) {
        auto device = trusted_device_from_json(element);
        if (!device) continue;
        const bool repeated =
            std::any_of(devices.begin(), devices.end(), [&](const TrustedDevice& d) { return d.id == device->id; });
        if (!repeated) devices.push_back(std::move(device).value());
    }
    // Newest pairings are the ones kept when a hand-edited file overflows.
    if (devices.size() > TRUSTED_DEVICES_LIMIT) {
        // Sorting happens only on overflow, so a list within the limit keeps its file order. Being
        // stable, the sort lets the earlier entry win when equal dates meet the cut.
        std::stable_sort(devices.begin(), devices.end(),
                         [](const TrustedDevice& a, const TrustedDevice& b) { return a.paired > b.paired; });
        devices.resize(TRUSTED_DEVICES_LIMIT);
    }
    return devices;
}

std::string serialize_trusted_devices(const std::vector<TrustedDevice>& devices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TrustedDevice& d : devices) list.push_back(trusted_device_to_json(d));
    return dump_stored_json(list);
}

// The lock file is not needed for reading: writers replace the list by a rename, so this sees the
// whole old list or the whole new one.
std::vector<TrustedDevice> load_trusted_devices() {
    std::lock_guard lock(store_mutex());
    return read_locked();
}

// The loop owns the list it walks, so the match can be moved out instead of copied.
std::optional<TrustedDevice> find_trusted_device(std::string_view id) {
    for (TrustedDevice& d : load_trusted_devices())
        if (d.id == id) return std::move(d);
    return std::nullopt;
}

std::optional<TrustedDevice> find_trusted_key(const PublicKey& key) {
    for (TrustedDevice& d : load_trusted_devices())
        if (d.key == key) return std::move(d);
    return std::nullopt;
}

Status add_trusted_device(const TrustedDevice& device) {
    return change_store([&](std::vector<TrustedDevice>& devices) -> Status {
        // This check comes before anything is erased, so a refused device leaves both the list and
        // the file as they were.
        for (const TrustedDevice& d : devices)
            if (d.id == device.id && d.key != device.key)
                return fail(ErrorCode::peer_key_changed, TRUSTED_ID_TAKEN_ERROR);
        // Up to two entries can go here: the earlier pairing of this id, and another id that held
        // the same key.
        std::erase_if(devices, [&](const TrustedDevice& d) { return d.id == device.id || d.key == device.key; });
        devices.insert(devices.begin(), device);
        if (devices.size() > TRUSTED_DEVICES_LIMIT) {
            // The least recently paired goes first.
            auto oldest =
                std::min_element(devices.begin() + 1, devices.end(),
                                 [](const TrustedDevice& a, const TrustedDevice& b) { return a.paired < b.paired; });
            devices.erase(oldest);
        }
        if (!write_locked(devices)) return fail("trusted_devices.json n'a pas pu être écrit");
        return Status{};
    });
}

bool remove_trusted_device(std::string_view id) {
    return change_store([&](std::vector<TrustedDevice>& devices) {
        if (std::erase_if(devices, [&](const TrustedDevice& d) { return d.id == id; }) == 0) return false;
        write_locked(devices);
        return true;
    });
}

void touch_trusted_device(std::string_view id, std::uint64_t now_ms) {
    change_store([&](std::vector<TrustedDevice>& devices) {
        for (TrustedDevice& d : devices) {
            if (d.id != id) continue;
            // With a stored date of 100000, a call at 130000 writes nothing and one at 160000
            // does. A clock set back, say to 90000, also writes, otherwise a date in the future
            // would stay until the clock caught up with it.
            if (now_ms < d.last_seen + LAST_SEEN_RESOLUTION_MS && now_ms >= d.last_seen) return;
            d.last_seen = now_ms;
            write_locked(devices);
            return;
        }
    });
}

}  // namespace ondira
