/*
 * Turns a list of network links into one short display text, such as "2.5 Gbit/s". The list is
 * reduced to its highest usable speed, which is then scaled to a decimal unit and formatted. The
 * result is kept in function statics, so the system is queried once and later callers get a copy.
 */
#include "platform/link_speed.h"

#include <mutex>

namespace ondira {

namespace {

// Up to three decimals, trailing zeros dropped: 2500 / 1000 -> "2.5".
std::string decimal_ratio(std::uint64_t value, std::uint64_t unit) {
    std::string text = std::to_string(value / unit);
    std::uint64_t rest = value % unit;
    if (rest == 0) return text;
    // Adding 1000 and dropping the first digit keeps leading zeros: for 1050000000 / 1000000000
    // the rest gives 50, then "1050", "050" and finally ".05". Digits past the third are cut, not
    // rounded, and `unit` must be at least 1000 or the divisor is zero.
    std::string frac = std::to_string(rest / (unit / 1000) + 1000).substr(1);  // zero-padded
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return frac.empty() ? text : text + "." + frac;
}

}  // namespace

std::optional<std::uint64_t> fastest_physical_link(const std::vector<LinkState>& links) {
    std::optional<std::uint64_t> fastest;
    for (const LinkState& link : links) {
        // A reported speed of zero counts as unknown, so it can never become the answer.
        if (!link.physical || !link.up || !link.bits_per_second || *link.bits_per_second == 0) continue;
        if (!fastest || *link.bits_per_second > *fastest) fastest = link.bits_per_second;
    }
    return fastest;
}

std::string link_speed_text(std::optional<std::uint64_t> bits_per_second) {
    if (!bits_per_second) return "\u2014";
    const std::uint64_t bps = *bits_per_second;
    struct Unit {
        std::uint64_t size;
        const char* name;
    };
    static constexpr Unit UNITS[] = {
        {1000000000000, " Tbit/s"}, {1000000000, " Gbit/s"}, {1000000, " Mbit/s"}, {1000, " Kbit/s"}};
    for (const Unit& unit : UNITS) {
        // The units run from largest to smallest, so the first that fits wins: 999999999 gives
        // "999.999 Mbit/s".
        if (bps >= unit.size) return decimal_ratio(bps, unit.size) + unit.name;
    }
    return std::to_string(bps) + " bit/s";
}

// Read once per run: later link changes show at the next start. Concurrent
// first callers wait for the one query in progress.
std::string link_speed() {
    static std::once_flag once;
    static std::string text;
    std::call_once(once, [] { text = link_speed_text(fastest_physical_link(system_links())); });
    return text;
}

}  // namespace ondira
