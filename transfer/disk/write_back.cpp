#include "transfer/disk/write_back.h"

#include <cerrno>
#include <system_error>

#include "platform/files.h"
#include "platform/socket.h"

namespace ondira {

WriteBack::WriteBack(int fd, std::uint64_t offset)
    : fd_(fd), previous_(offset), started_(offset), written_(offset), flush_asked_at_(offset) {}

WriteBack::~WriteBack() { stop_helper(); }

// A flush asked for but not begun is dropped: the final fsync does it.
void WriteBack::stop_helper() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        flush_pending_ = false;
    }
    flush_wanted_.notify_one();
    if (helper_.joinable()) helper_.join();
}

void WriteBack::keep_error(int err) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_ == 0) error_ = err != 0 ? err : EIO;
}

void WriteBack::wrote(std::uint64_t bytes) {
    written_ += bytes;
    if (written_ - started_ >= WINDOW) hand_to_disk();
    if (written_ - flush_asked_at_ >= FLUSH_EVERY) ask_for_flush();
}

void WriteBack::hand_to_disk() {
    if (int err = start_write_back(fd_, started_, written_ - started_); err != 0) keep_error(err);
    if (started_ > previous_) {
        if (int err = finish_write_back(fd_, previous_, started_ - previous_); err != 0) keep_error(err);
    }
    previous_ = started_;
    started_ = written_;
}

void WriteBack::ask_for_flush() {
    flush_asked_at_ = written_;
    if (stopping_) return;  // written after finish(): only this thread sets it
    if (!helper_.joinable()) {
        try {
            helper_ = std::thread([this] { flush_loop(); });
        } catch (const std::system_error&) {
            return;  // no thread to spare: the final fsync does it all
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flush_pending_ = true;
    }
    flush_wanted_.notify_one();
}

void WriteBack::flush_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        flush_wanted_.wait(lock, [&] { return flush_pending_ || stopping_; });
        if (stopping_) return;
        flush_pending_ = false;
        lock.unlock();
        // A request that comes in meanwhile is served by the next round, so
        // a slow disk gets one flush after another, never a queue of them.
        const int failed = flush_file_data(fd_);
        lock.lock();
        if (failed != 0 && error_ == 0) error_ = failed;
    }
}

Status WriteBack::finish() {
    if (written_ > started_) {
        if (int err = start_write_back(fd_, started_, written_ - started_); err != 0) keep_error(err);
    }
    started_ = written_;
    stop_helper();
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_ != 0) return os_failure(error_);
    return {};
}

}  // namespace ondira
