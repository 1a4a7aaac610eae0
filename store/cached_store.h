// A store file whose value lives in memory: read from the file at first use,
// answered from memory afterwards, and written back (whole, atomically)
// through a CoalescedWriter, so a burst of changes costs about one durable
// write per second instead of one per change. What is still owed to the disk
// is written within a second when the changes stop, and by `flush` (which the
// process-wide stores run at normal exit).
//
// The value follows the application-data folder: when it changes (tests move
// HOME), what the old folder is owed is written there first and the value is
// read again from the new one. Without a folder the value stays the default
// and nothing is written.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/coalesced_writer.h"
#include "store/store_file.h"

namespace ondira {

template <class T>
class CachedStore {
public:
    // `parse` turns the file's text (nothing when absent or unreadable) into
    // the value; `serialize` gives the file's bytes.
    using Parse = T (*)(const std::optional<std::string>& text);
    using Serialize = std::string (*)(const T& value);

    CachedStore(std::string file_name, Parse parse, Serialize serialize,
                CoalescedWriter::Now now = &CoalescedWriter::Clock::now)
        : file_name_(std::move(file_name)),
          parse_(parse),
          serialize_(serialize),
          writer_([this] { write(); }, std::chrono::seconds(1), std::move(now)) {}
    CachedStore(const CachedStore&) = delete;
    CachedStore& operator=(const CachedStore&) = delete;

    T value() {
        auto path = app_data_file(file_name_);
        std::unique_lock<std::mutex> lock(mutex_);
        if (!follow(lock, path)) return T{};
        return value_;
    }

    // `change` edits the value in place under the store's lock (memory only).
    template <class F>
    void change(F&& change) {
        auto path = app_data_file(file_name_);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!follow(lock, path)) return;
            change(value_);
        }
        writer_.changed();
    }

    void flush() { writer_.flush(); }
    // Writes what is owed, then reads the file again at the next use.
    void reread() {
        writer_.flush();
        std::lock_guard<std::mutex> lock(mutex_);
        loaded_ = false;
    }
    CoalescedWriter& writer() { return writer_; }

private:
    // Makes the value the one of `path`; false when there is no path.
    bool follow(std::unique_lock<std::mutex>& lock, const std::optional<std::filesystem::path>& path) {
        if (loaded_ && path_ == path) return path.has_value();
        lock.unlock();
        writer_.flush();  // what the previous folder is owed goes there
        lock.lock();
        if (!loaded_ || path_ != path) {
            path_ = path;
            value_ = parse_(path ? read_text_file(*path) : std::nullopt);
            loaded_ = true;
        }
        return path.has_value();
    }

    void write() {
        std::optional<std::filesystem::path> path;
        T value;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            path = path_;
            if (path) value = value_;
        }
        if (path) write_file_atomically(*path, serialize_(value));
    }

    const std::string file_name_;
    const Parse parse_;
    const Serialize serialize_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::optional<std::filesystem::path> path_;
    T value_{};
    CoalescedWriter writer_;  // last: its thread uses the members above
};

}  // namespace ondira
