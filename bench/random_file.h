// Payload files for the benchmarks: bytes that neither compress nor repeat
// (xorshift, a 64 KiB block at a time), so no layer can take a shortcut, and
// fast enough that writing a gigabyte stays a small part of a run. Two seeds
// never give the same content, which matters to a receiver that keys its
// partial files by digest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace ondira::bench {

// False when the file cannot be created or written whole.
inline bool write_random_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed = 0) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) return false;
    std::vector<std::uint64_t> block(1 << 13);
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull);
    for (std::uint64_t done = 0; done < size;) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, block.size() * 8));
        if (std::fwrite(block.data(), 1, n, f.get()) != n) return false;
        done += n;
    }
    return std::fclose(f.release()) == 0;
}

}  // namespace ondira::bench
