#include "transfer/receive/stream_commits.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/diagnostics.h"
#include "transfer/progress/progress.h"
#include "transfer/receive/acceptance_budget.h"
#include "transfer/receive/partials.h"

namespace ondira {

namespace {

std::atomic<std::size_t> process_files{0};

}  // namespace

std::string content_key(const TransferHeader& header) { return header.sha256 + "-" + std::to_string(header.size); }

struct StreamCommits::Slot {
    StreamFileEnd file;
    // The file is flushed (or needs no flush): it may be committed.
    bool ready = false;
    bool flushing = false;
    // Bytes it still has to write (a file held in memory), in unwritten_.
    std::uint64_t unwritten = 0;
    // Its flush or its rename failed; `reported` once the page heard.
    std::optional<Error> failure;
    bool reported = false;
};

StreamCommits::StreamCommits(Connection& connection, DiskSteps& disk, ReceiptWriter write_receipt)
    : connection_(connection), disk_(disk), write_receipt_(std::move(write_receipt)) {}

StreamCommits::~StreamCommits() {
    wait_all();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

void StreamCommits::add(StreamFileEnd file) {
    std::unique_lock lock(mutex_);
    // A stream with nothing handed over may always hand over one file, so
    // no stream waits on another's.
    progress_.wait(lock, [&] {
        return slots_.empty() || (slots_.size() < IN_FLIGHT && process_files.load() < PROCESS_IN_FLIGHT);
    });
    auto slot = std::make_unique<Slot>();
    slot->ready = !file.writer;
    if (file.writer && file.writer->holding()) slot->unwritten = file.header.size;
    unwritten_ += slot->unwritten;
    if (file.placement) contents_.insert(file.content);
    slot->file = std::move(file);
    slots_.push_back(std::move(slot));
    process_files.fetch_add(1);
    if (idle_helpers_ == 0 && helpers_.size() < FLUSH_THREADS) start_helper();
    if (helpers_.empty()) {
        // No thread to spare: this file ends here and now.
        work(lock, /*on_callers_thread=*/true);
        return;
    }
    lock.unlock();
    work_ready_.notify_one();
}

void StreamCommits::start_helper() {
    try {
        helpers_.emplace_back([this] {
            std::unique_lock lock(mutex_);
            work(lock, false);
        });
    } catch (const std::system_error&) {
        // The helpers there are (or the caller's thread) do the work.
    }
}

bool StreamCommits::holds(const std::string& key) {
    std::lock_guard lock(mutex_);
    return contents_.contains(key);
}

std::size_t StreamCommits::in_flight() {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

std::uint64_t StreamCommits::bytes_unwritten() {
    std::lock_guard lock(mutex_);
    return unwritten_;
}

void StreamCommits::wait_all() {
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return slots_.empty() && !committing_; });
}

// Called with the lock held; returns with it held. A helper returns once
// stopped, the caller's thread once nothing is left that it can do.
void StreamCommits::work(std::unique_lock<std::mutex>& lock, bool on_callers_thread) {
    for (;;) {
        // The head's files that are ready, moved into place together.
        if (!committing_ && !slots_.empty() && slots_.front()->ready) {
            std::vector<Slot*> run;
            for (const auto& slot : slots_) {
                if (!slot->ready) break;
                run.push_back(slot.get());
            }
            committing_ = true;
            lock.unlock();
            commit(run);
            lock.lock();
            std::vector<std::unique_ptr<Slot>> done;
            std::vector<std::string> released;
            for (std::size_t i = 0; i < run.size(); ++i) {
                if (slots_.front()->file.placement) released.push_back(slots_.front()->file.content);
                done.push_back(std::move(slots_.front()));
                slots_.pop_front();
            }
            process_files.fetch_sub(run.size());
            // What the files held (their placements' names, partial claims
            // and folders) is given back outside the lock, and only then
            // are they no longer held: a file of the same content waiting
            // in holds() or wait_all() would otherwise find its partial
            // still claimed.
            lock.unlock();
            done.clear();
            lock.lock();
            for (const std::string& content : released) contents_.erase(contents_.find(content));
            committing_ = false;
            progress_.notify_all();
            // Another helper may have readied the next head meanwhile.
            if (!slots_.empty() && slots_.front()->ready) work_ready_.notify_one();
            continue;
        }
        Slot* next = nullptr;
        for (const auto& slot : slots_) {
            if (!slot->ready && !slot->flushing) {
                next = slot.get();
                break;
            }
        }
        if (next) {
            next->flushing = true;
            lock.unlock();
            flush(*next);
            lock.lock();
            next->flushing = false;
            next->ready = true;
            unwritten_ -= next->unwritten;
            next->unwritten = 0;
            continue;
        }
        if (on_callers_thread || stopping_) return;
        ++idle_helpers_;
        work_ready_.wait(lock);
        --idle_helpers_;
    }
}

void StreamCommits::flush(Slot& slot) {
    Status flushed = slot.file.writer->flush_and_close(disk_);
    slot.file.writer.reset();
    if (!flushed) slot.failure = std::move(flushed).failure();
}

void StreamCommits::commit(const std::vector<Slot*>& run) {
    std::vector<std::optional<std::string>> placed(run.size());
    for (std::size_t i = 0; i < run.size(); ++i) {
        Slot& slot = *run[i];
        if (slot.file.failed || slot.failure) continue;
        auto moved = rename_verified(connection_, *slot.file.placement, disk_);
        if (moved) {
            placed[i] = std::move(*moved);
        } else {
            slot.failure = std::move(moved).failure();
            slot.reported = true;
        }
    }
    // One flush per folder, after every rename into it and before any of
    // their receipts.
    std::set<std::filesystem::path> flushed;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (!placed[i]) continue;
        const FolderHandle& folder = *run[i]->file.placement->folder;
        if (flushed.insert(folder.path()).second) disk_.flush_folder(folder);
    }
    for (std::size_t i = 0; i < run.size(); ++i) conclude(*run[i], placed[i]);
}

void StreamCommits::conclude(Slot& slot, const std::optional<std::string>& placed) {
    StreamFileEnd& file = slot.file;
    const AppHandle& handle = connection_.handle;
    if (placed) {
        report_in_place(connection_, file.header, *file.placement, *placed);
        receipt(file.index, std::nullopt);
        emit_progress(handle, file.placement->id, STATUS_COMPLETED, 100, 0);
        // From now on the acceptance counts a copy of this file as a new
        // one (acceptance_budget.h).
        if (file.batch_key) note_file_completed(*handle.state.accept_decisions, *file.batch_key, file.header);
    } else if (slot.failure) {
        Error why = std::move(*slot.failure);
        if (!slot.reported) {
            why = discard(connection_, file.header, file.trust, *file.placement, std::move(why)).failure();
        }
        log_net("receive error: " + why.text);
        // A flush that found the disk full: the whole file against what is
        // free once its partial is gone, as for a file that failed while
        // its data came.
        std::optional<StreamRoom> room;
        if (why.code == ErrorCode::no_space && file.placement && file.placement->partials) {
            if (auto free_now = free_bytes(*file.placement->partials))
                room = StreamRoom{file.index, file.header.size, *free_now};
        }
        receipt(file.index, why.code, room);
    } else {
        receipt(file.index, file.failed);
    }
    if (file.placement) forget_cancellation(handle.state, file.placement->id);
}

void StreamCommits::receipt(std::uint32_t index, std::optional<ErrorCode> failure,
                            const std::optional<StreamRoom>& room) {
    if (receipts_broken_) return;
    const StreamReceipt receipt{index, !failure, failure.value_or(ErrorCode::unspecified)};
    if (!write_receipt_(receipt, room)) receipts_broken_ = true;
}

}  // namespace ondira
