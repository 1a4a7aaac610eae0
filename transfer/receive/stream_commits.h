// The end of each file of a stream, off the thread that reads the stream:
// a verified file is flushed on one of a few helper threads while the
// next files arrive, then moved into place, its folder flushed, and only
// then its receipt written and its "completed" reported.
//
// Receipts go out in the order of the files' data, failures included. The
// files whose flushes are done at the head of that order are moved into
// place together and their folders flushed once each (one flush covers
// every name moved into a folder before it), so a folder of small files
// costs one folder flush per group, not one per file; each file's own
// flush still precedes its rename, and the folder's flush its receipt.
//
// Bounded: FLUSH_THREADS helpers per stream, started as work comes; at most
// IN_FLIGHT files handed over and not yet receipted per stream (the reading
// thread waits beyond), and fewer once the streams of the process together
// hold PROCESS_IN_FLIGHT (each file holds its partial and two folders open).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "transfer/channel/header.h"
#include "transfer/channel/stream_messages.h"
#include "transfer/disk/disk_steps.h"
#include "transfer/receive/connection_steps.h"
#include "transfer/trust/peer_trust.h"

namespace ondira {

// One file of a stream whose data are over, in the order of the data.
struct StreamFileEnd {
    std::uint32_t index = 0;
    TransferHeader header;
    // A file verified and still open, to flush and move into place...
    std::unique_ptr<Placement> placement;
    std::unique_ptr<PartialWriter> writer;
    // What names its partial until it is in place (content_key, or the
    // partial of a file whose digest follows its data).
    std::string content;
    // ...or a failure already dealt with: only its receipt is owed.
    std::optional<ErrorCode> failed;
    PeerTrust trust;
    // The batch's key in the remembered answers; none without a session.
    std::optional<std::string> batch_key;
};

class StreamCommits {
public:
    static constexpr std::size_t FLUSH_THREADS = 4;
    static constexpr std::size_t IN_FLIGHT = 16;
    static constexpr std::size_t PROCESS_IN_FLIGHT = 96;

    // A receipt, after the figures of a full disk when they are known.
    using ReceiptWriter = std::function<Status(const StreamReceipt&, const std::optional<StreamRoom>&)>;
    StreamCommits(Connection& connection, DiskSteps& disk, ReceiptWriter write_receipt);
    ~StreamCommits();  // waits until every file handed over has its receipt
    StreamCommits(const StreamCommits&) = delete;
    StreamCommits& operator=(const StreamCommits&) = delete;

    // Hands a file over; waits while too many are.
    void add(StreamFileEnd file);
    // Whether a file of this content (StreamFileEnd::content) is handed
    // over and not yet in place: it still holds its partial.
    bool holds(const std::string& content);
    // Waits until every file handed over has had its receipt.
    void wait_all();
    // Files handed over whose receipt has not gone out yet.
    std::size_t in_flight();
    // Bytes of the files handed over that are still to be written (held
    // in memory until their flush).
    std::uint64_t bytes_unwritten();

private:
    struct Slot;
    void work(std::unique_lock<std::mutex>& lock, bool on_callers_thread);
    void flush(Slot& slot);
    void commit(const std::vector<Slot*>& run);
    void conclude(Slot& slot, const std::optional<std::string>& placed);
    void receipt(std::uint32_t index, std::optional<ErrorCode> failure,
                 const std::optional<StreamRoom>& room = std::nullopt);
    void start_helper();

    Connection& connection_;
    DiskSteps& disk_;
    ReceiptWriter write_receipt_;

    std::mutex mutex_;
    std::condition_variable work_ready_;  // helpers wait on it
    std::condition_variable progress_;    // add() and wait_all() wait on it
    std::deque<std::unique_ptr<Slot>> slots_;
    std::multiset<std::string> contents_;
    std::uint64_t unwritten_ = 0;
    bool committing_ = false;
    bool stopping_ = false;
    std::size_t idle_helpers_ = 0;
    std::vector<std::thread> helpers_;
    // Only the committing thread writes receipts; once one could not be
    // written, the later ones are not tried.
    bool receipts_broken_ = false;
};

// The key under which a file's content is held: digest and size.
std::string content_key(const TransferHeader& header);

}  // namespace ondira
