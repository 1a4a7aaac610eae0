// The speed of the fastest physical network interface that is up, read from
// sysfs (/sys/class/net/<if>/{device,operstate,speed}).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ondira {

// Mbit/s of the fastest interface under `class_net` that has a "device"
// entry (physical) and operstate "up"; nothing when there is none or when
// none of them reports a speed (virtual and wireless links report -1).
std::optional<std::uint64_t> fastest_physical_link_mbps(const std::filesystem::path& class_net = "/sys/class/net");

// 100 -> "100 Mbit/s", 1000 -> "1 Gbit/s", 2500 -> "2.5 Gbit/s";
// "—" (U+2014) when unknown.
std::string link_speed_text(std::optional<std::uint64_t> mbps);

// The text of the fastest physical interface that is up ("1 Gbit/s"), or
// "—"; computed once per process, shared by concurrent first callers.
std::string link_speed();

}  // namespace ondira
