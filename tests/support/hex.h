// Lowercase hex, both ways, for tests that compare bytes with printed values.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondira::testing {

// Each byte becomes two digits, high half first, and unhex reads pairs back in that order; key_of
// builds on unhex to fill a fixed-size array.
inline std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

inline std::vector<std::uint8_t> unhex(std::string_view text) {
    // Expects 0-9 or lowercase a-f and checks nothing: 'c' gives 99 - 97 + 10 = 12.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::vector<std::uint8_t> out;
    // Adding to i keeps empty text from wrapping the unsigned size, and a lone last digit is
    // dropped.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

// 64 hex digits as a 32-byte key.
inline std::array<std::uint8_t, 32> key_of(std::string_view text) {
    std::vector<std::uint8_t> bytes = unhex(text);
    std::array<std::uint8_t, 32> key{};
    // Shorter input leaves the remaining bytes zero; longer input is cut.
    std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
    return key;
}

}  // namespace ondira::testing
