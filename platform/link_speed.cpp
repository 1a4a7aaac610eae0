#include "platform/link_speed.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <system_error>

namespace ondira {

namespace {

std::optional<std::string> first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
    return line;
}

// sysfs reports -1 (or fails the read with EINVAL) when the speed is unknown.
std::optional<std::uint64_t> speed_of(const std::filesystem::path& iface) {
    auto text = first_line(iface / "speed");
    if (!text) return std::nullopt;
    long long mbps = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), mbps);
    if (ec != std::errc() || end != text->data() + text->size() || mbps <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(mbps);
}

// Up to three decimals, trailing zeros dropped: 2500 / 1000 -> "2.5".
std::string decimal_ratio(std::uint64_t value, std::uint64_t unit) {
    std::string text = std::to_string(value / unit);
    std::uint64_t rest = value % unit;
    if (rest == 0) return text;
    std::string frac = std::to_string(rest * 1000 / unit + 1000).substr(1);  // zero-padded
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return frac.empty() ? text : text + "." + frac;
}

}  // namespace

std::optional<std::uint64_t> fastest_physical_link_mbps(const std::filesystem::path& class_net) {
    std::error_code ec;
    std::filesystem::directory_iterator it(class_net, ec);
    if (ec) return std::nullopt;
    std::optional<std::uint64_t> fastest;
    for (const auto& entry : it) {
        const std::filesystem::path iface = entry.path();
        if (!std::filesystem::exists(iface / "device", ec)) continue;
        if (first_line(iface / "operstate") != "up") continue;
        auto mbps = speed_of(iface);
        if (mbps && (!fastest || *mbps > *fastest)) fastest = mbps;
    }
    return fastest;
}

std::string link_speed_text(std::optional<std::uint64_t> mbps) {
    if (!mbps) return "\u2014";
    if (*mbps >= 1000000) return decimal_ratio(*mbps, 1000000) + " Tbit/s";
    if (*mbps >= 1000) return decimal_ratio(*mbps, 1000) + " Gbit/s";
    return std::to_string(*mbps) + " Mbit/s";
}

// Read once per run: later link changes show at the next start. Concurrent
// first callers wait for the one query in progress.
std::string link_speed() {
    static std::once_flag once;
    static std::string text;
    std::call_once(once, [] { text = link_speed_text(fastest_physical_link_mbps()); });
    return text;
}

}  // namespace ondira
