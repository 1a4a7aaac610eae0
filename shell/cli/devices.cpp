/*
 * Picks devices out of lists the caller passes in and lays them out as a text table; nothing here
 * searches the network or keeps state. Lookups try exact identifiers before names, because names
 * may be shared, and they return every match so that the caller can see an ambiguous one. The
 * table is built in two passes, first the widest cell of each column, then the padded lines.
 */
#include "shell/cli/devices.h"

#include <algorithm>
#include <charconv>

#include "platform/shown_text.h"

namespace ondira {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Sizes are compared first because std::equal reads as many characters from b as a has. Only A to
// Z are folded, so "É" and "é" differ.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::size_t columns_of(const std::string& s) {
    std::size_t n = 0;
    // Skips UTF-8 continuation bytes (10xxxxxx), so it counts code points: "SYSTÈME" is 8 bytes
    // but 7 columns.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

bool is_ipv4_text(std::string_view text) {
    int parts = 0;
    for (;;) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The whole part must be digits: "1..2.3" fails on its empty part and "256" on its value.
        // Leading zeros pass, as in "001".
        if (part.empty() || part.size() > 3 || ec != std::errc() || ptr != part.data() + part.size() || value > 255)
            return false;
        ++parts;
        // The last part has no dot after it, so "192.168.1" ends here with 3 parts and is refused.
        if (dot == std::string_view::npos) return parts == 4;
        text.remove_prefix(dot + 1);
    }
}

std::vector<DeviceInfo> devices_named(const std::vector<DeviceInfo>& devices, std::string_view query) {
    std::vector<DeviceInfo> out;
    for (const DeviceInfo& d : devices)
        if (d.online && (d.id == query || d.ip == query)) out.push_back(d);
    // An id or address match ends the search, so a device that merely bears that text as its name
    // is not added.
    if (!out.empty()) return out;
    for (const DeviceInfo& d : devices)
        if (d.online && same_name(d.name, query)) out.push_back(d);
    return out;
}

std::optional<std::vector<DeviceInfo>> paired_devices_named(const std::vector<DeviceInfo>& devices,
                                                            const std::vector<TrustedDevice>& trusted,
                                                            std::string_view query) {
    std::optional<std::vector<DeviceInfo>> out;
    for (const TrustedDevice& t : trusted) {
        if (!same_name(t.name, query)) continue;
        // Creating the list at the first name match, before looking for online devices, is what
        // tells "paired but offline" (an empty list) from "not paired" (nothing).
        if (!out) out.emplace();
        for (const DeviceInfo& d : devices)
            if (d.online && d.id == t.id) out->push_back(d);
    }
    return out;
}

std::vector<TrustedDevice> trusted_devices_named(const std::vector<TrustedDevice>& trusted, std::string_view query) {
    std::vector<TrustedDevice> out;
    for (const TrustedDevice& t : trusted)
        if (t.id == query) return {t};
    for (const TrustedDevice& t : trusted)
        if (same_name(t.name, query)) out.push_back(t);
    return out;
}

std::string device_table(const std::vector<DeviceInfo>& devices) {
    std::vector<std::vector<std::string>> rows = {{"NOM", "ADRESSE", "SYSTÈME", "EN LIGNE", "ALLER-RETOUR"}};
    for (const DeviceInfo& d : devices) {
        // Probed online devices answer within a millisecond on a quiet link.
        std::string ping = !d.online ? "—" : d.ping > 0 ? std::to_string(d.ping) + " ms" : "< 1 ms";
        // Everything but the figures is what a device announced.
        rows.push_back({shown_name(d.name), shown_name(d.ip), shown_name(d.os), d.online ? "oui" : "non", ping});
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], columns_of(row[i]));
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Pads to the column's width plus two spaces: "NOM" in a column 10 wide gets 9. The
            // last column gets none, so lines have no trailing spaces.
            if (i + 1 < row.size()) line += std::string(widths[i] - columns_of(row[i]) + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace ondira
