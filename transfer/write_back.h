// Starts the disk writing a large received file while its bytes still
// arrive, so the flush before "completed" finds little left to write instead
// of the whole file. Every WINDOW bytes the range just written is handed to
// the disk, and the range before it is waited for, which keeps the dirty
// pages of one reception to about two windows (the disk is slower than the network here,
// and the final flush would wait for them anyway).
#pragma once

#include <cstdint>

namespace ondira {

class WriteBack {
public:
    static constexpr std::uint64_t WINDOW = 8u << 20;

    // `fd` is written sequentially from `offset` on.
    WriteBack(int fd, std::uint64_t offset) : fd_(fd), previous_(offset), started_(offset), written_(offset) {}
    // After `bytes` more were written.
    void wrote(std::uint64_t bytes);

private:
    int fd_;
    std::uint64_t previous_;  // start of the range handed to the disk last
    std::uint64_t started_;   // write-back asked for everything before this
    std::uint64_t written_;
};

}  // namespace ondira
