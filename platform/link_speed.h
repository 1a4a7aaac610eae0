// The speed of the fastest physical network link that is up: on Linux from
// sysfs (/sys/class/net/<if>/{device,operstate,speed}, link_speed_posix.cpp),
// on Windows from the interface table (GetIfTable2, link_speed_win.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ondira {

// One network interface as the system reports it.
struct LinkState {
    bool physical = false;  // a device, not a bridge, tunnel, loopback or filter
    bool up = false;
    std::optional<std::uint64_t> bits_per_second;  // nothing when the system does not know
};

// Bits per second of the fastest physical link that is up and reports a
// speed; nothing when there is none.
std::optional<std::uint64_t> fastest_physical_link(const std::vector<LinkState>& links);

// The interfaces of this computer.
std::vector<LinkState> system_links();

#ifndef _WIN32
// The interfaces under `class_net`: physical when they have a "device"
// entry, up when operstate is "up", the speed from "speed" in Mbit/s
// (virtual and wireless links report -1: unknown).
std::vector<LinkState> sysfs_links(const std::filesystem::path& class_net);
#endif

// 100 000 000 -> "100 Mbit/s", 1 000 000 000 -> "1 Gbit/s", 2 500 000 000
// -> "2.5 Gbit/s", 866 700 000 -> "866.7 Mbit/s"; "—" (U+2014) when unknown.
std::string link_speed_text(std::optional<std::uint64_t> bits_per_second);

// The text of the fastest physical link that is up ("1 Gbit/s"), or "—";
// computed once per process, shared by concurrent first callers.
std::string link_speed();

}  // namespace ondira
