// Starts the disk writing a large received file while its bytes still
// arrive, so the flush before "completed" finds little left to do instead of
// the whole file.
//
// That flush waits for two things: the file's pages reaching the disk, and
// the disk emptying its own write cache (a drive's cache, or the host's for a
// virtual disk, which holds what it was handed until told to flush; on the
// development VM emptying it costs about 0.45 s per GiB). Every WINDOW bytes
// the range just written is handed to the disk and the range before it is
// waited for, which keeps the dirty pages of one reception to about two
// windows. Every FLUSH_EVERY bytes a helper thread flushes the file, so the
// disk's cache is emptied while the data still arrive; the receiving thread
// never waits for that. A file shorter than FLUSH_EVERY starts no helper.
//
// The kernel reports a failed write-back once per open file, to whichever
// call asks first, so an error met by any of these early calls is kept and
// given by finish(): the final fsync would no longer see it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/result.h"

namespace ondira {

class WriteBack {
public:
    static constexpr std::uint64_t WINDOW = 8u << 20;
    static constexpr std::uint64_t FLUSH_EVERY = 64u << 20;

    // `fd` is written sequentially from `offset` on; it stays open until
    // this is destroyed.
    WriteBack(int fd, std::uint64_t offset);
    ~WriteBack();  // waits for a flush under way
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;

    // After `bytes` more were written.
    void wrote(std::uint64_t bytes);
    // Once everything is written: hands the rest to the disk, waits for the
    // helper's flush under way, and fails if any early write-back failed.
    // The caller still owes the final fsync.
    Status finish();

private:
    void hand_to_disk();
    void ask_for_flush();
    void flush_loop();
    void stop_helper();
    void keep_error(int err);

    int fd_;
    std::uint64_t previous_;  // start of the range handed to the disk last
    std::uint64_t started_;   // write-back asked for everything before this
    std::uint64_t written_;
    std::uint64_t flush_asked_at_;

    std::mutex mutex_;
    std::condition_variable flush_wanted_;
    bool flush_pending_ = false;
    bool stopping_ = false;
    int error_ = 0;  // the first errno met, under mutex_
    std::thread helper_;
};

}  // namespace ondira
