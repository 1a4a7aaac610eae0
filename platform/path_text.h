// Crossings between UTF-8 text (names on the wire, in settings, on the
// command line) and file-system paths. On Linux a path is its bytes; on
// Windows it is UTF-16, and std::filesystem's narrow conversions use the
// ANSI code page there, so every crossing goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ondira {

inline std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(std::string(text));
#endif
}

inline std::string utf8_from_path(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.native();
#endif
}

// The same with "/" between the names on every system.
inline std::string utf8_generic_from_path(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
#else
    return path.generic_string();
#endif
}

}  // namespace ondira
