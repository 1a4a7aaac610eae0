/*
 * Reads each network interface's state from small one-line text files, one folder per interface. A
 * file that cannot be read or parsed leaves its link marked down or without a speed, and the link
 * still goes into the list.
 */
#include <charconv>
#include <fstream>
#include <system_error>

#include "platform/link_speed.h"

namespace ondira {

namespace {

// Trailing blanks are trimmed so that callers can compare or parse the whole text. Nothing comes
// back when the file cannot be opened or read, while a blank line gives an empty string.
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
    // The number must fill the whole line, so "1000x" is refused just as "-1", "0" and an empty
    // line are.
    if (ec != std::errc() || end != text->data() + text->size() || mbps <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(mbps) * 1000000;
}

}  // namespace

std::vector<LinkState> sysfs_links(const std::filesystem::path& class_net) {
    std::vector<LinkState> links;
    std::error_code ec;
    std::filesystem::directory_iterator it(class_net, ec);
    if (ec) return links;
    for (const auto& entry : it) {
        const std::filesystem::path iface = entry.path();
        LinkState link;
        // With `ec` passed, a failed check yields false instead of throwing, and the link counts
        // as not physical.
        link.physical = std::filesystem::exists(iface / "device", ec);
        // An unreadable file gives an empty optional, which never equals "up".
        link.up = first_line(iface / "operstate") == "up";
        link.bits_per_second = speed_of(iface);
        links.push_back(link);
    }
    return links;
}

std::vector<LinkState> system_links() { return sysfs_links("/sys/class/net"); }

}  // namespace ondira
