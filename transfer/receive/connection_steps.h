// The steps of one reception, in the order a connection takes them: open the
// channel, read the first frame (a pairing request or a header), check the
// header, decide, place, answer the offset, receive, then finish or discard.
// Each step gets only what it needs, and says how it ended as a Result.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/result.h"
#include "platform/socket.h"
#include "transfer/channel/deadline_reader.h"
#include "transfer/channel/header.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/disk/buffer_pipeline.h"
#include "transfer/disk/digest_pipeline.h"
#include "transfer/disk/disk_steps.h"
#include "transfer/disk/file_handle.h"
#include "transfer/disk/write_back.h"
#include "transfer/pairing/protocol.h"
#include "transfer/questions/slots.h"
#include "transfer/receive/folder.h"
#include "transfer/receive/receiver.h"
#include "transfer/trust/peer_trust.h"

namespace ondira {

// One accepted connection and the channel over it. The handshake and the
// first frame are read under the opening deadline; it is lifted once a
// header has come.
struct Connection {
    Connection(const AppHandle& handle, Socket& socket, const ReceiverLimits& limits, QuestionSlots& questions);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const AppHandle& handle;
    Socket& socket;
    const ReceiverLimits& limits;
    QuestionSlots& questions;
    const std::string peer;
    DeadlineReader opening;
    // Frames are read through it once the handshake is over.
    BufferedReader reader;
    SecureChannel channel;
};

// Silent: the connection closed (or was reset) before its first byte, what
// a reachability probe does; nothing was asked of this side.
enum class Opening { Open, Silent };
Result<Opening> open_channel(Connection& connection);

// The folder received files land in: the user's choice, or the default.
std::filesystem::path receive_folder_of(const AppState& state);

// What the sender asked for first: a pairing, or a file (its header's bytes).
struct FirstFrame {
    std::optional<PairingClaim> pairing;
    std::vector<std::uint8_t> header;
};
Result<FirstFrame> read_first_frame(Connection& connection);

// The responder's side of a pairing the sender asked for instead of a file.
Status serve_pairing(Connection& connection, const PairingClaim& request);

// Parsed, and checked before anyone is asked: the digest names the partial
// file, and the name is shown in the question and becomes folders on disk.
// A refused name fails with name_refused, a header that breaks the rules
// otherwise with invalid_input.
Result<TransferHeader> check_header(std::span<const std::uint8_t> frame);

// What the sender is told when this side cannot keep a file: the stop
// notice, in place of the offset or after it. After the offset this side's
// end of the stream follows, and a short wait for the sender to read it and
// close (closing on unread data would reset the connection and could lose
// the notice). Only reasons the sender can act on are told; a failure of
// the connection itself has nobody left to hear it.
void tell_sender(Connection& connection, const StopNotice& notice, bool after_offset);

// This side has said its last word (a stop notice, a stream's refusal): its
// end of the stream follows, then a short, bounded wait for the sender to
// read it and close. Closing on bytes the sender already sent (a stream
// pipelines them ahead of the answer) would reset the connection, and the
// reset can reach the sender before the last word does.
void close_after_last_word(Socket& socket);

// A file this side will not take for a reason other than its user's no
// (its disk, its folder, its name rules), before any offset: the page hears
// of the file under that reason (the sender is told by the caller, in its
// protocol's words).
Status refuse_unkept(Connection& connection, const TransferHeader& header, Error why);

// Whether this user takes the file (a refusal is an answer, not a failure);
// fails when the sender left before the answer or the peer's question slot
// is taken.
// CannotKeep: the file opens a batch that the receive folder cannot take
// (it cannot be written, or its disk cannot hold the batch), said in
// `unkept`; nobody is asked.
enum class Verdict { Accepted, Refused, CannotKeep };
struct Unkept {
    Error error;
    StopNotice notice;
};
// `asked` (when given) says whether the user was asked.
Result<Verdict> decide(const Connection& connection, const TransferHeader& header, const PeerTrust& trust,
                       std::optional<Unkept>& unkept, bool* asked = nullptr);

// The key under which the answers of a header's batch are remembered.
std::string batch_key(const std::string& peer, const std::string& session, const PeerIdentity& identity,
                      const PeerTrust& trust);

// Holds the names (destination and partial) a reception has reserved until
// released or destroyed, so every way out of a reception gives them back.
class Reservation {
public:
    Reservation(Locked<std::set<std::string>>& paths, std::string digest_text)
        : paths_(&paths), digest_text_(std::move(digest_text)) {}
    ~Reservation() { release(); }
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&&) = delete;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    // Chooses a free name from candidate and holds it.
    std::filesystem::path take(const std::filesystem::path& candidate);
    void release();

private:
    Locked<std::set<std::string>>* paths_;
    std::string digest_text_;
    std::vector<std::filesystem::path> held_;
};

// Holds the partial file's path in reserved_paths: two receptions of the
// same content at once would otherwise write into one partial.
class PartialClaim {
public:
    PartialClaim(Locked<std::set<std::string>>& paths, std::filesystem::path partial);
    ~PartialClaim();
    PartialClaim(PartialClaim&& other) noexcept;
    PartialClaim& operator=(PartialClaim&&) = delete;
    PartialClaim(const PartialClaim&) = delete;
    PartialClaim& operator=(const PartialClaim&) = delete;
    explicit operator bool() const { return held_; }

private:
    Locked<std::set<std::string>>* paths_;
    std::filesystem::path partial_;
    bool held_ = false;
};

// Where an accepted file goes and where it resumes from. A folder that
// cannot be made or entered is kept as its error: the reception fails after
// the notice, like a partial file that cannot be opened, so the page hears
// of it.
struct Placement {
    std::filesystem::path root;
    std::filesystem::path relative;
    std::filesystem::path candidate;
    std::filesystem::path destination;
    Result<FolderHandle> folder;
    Result<FolderHandle> partials;
    Reservation reservation;
    std::string id;
    // A file with a digest resumes from the partial of that very content;
    // one whose digest follows its data from its sender's partial of that
    // path and size; one without is received into a partial of its own.
    std::optional<std::string> resumable;
    std::string partial_name;
    PartialClaim claim;
    // The partial's length when there was one, and where the data resumes.
    std::optional<std::uint64_t> existing;
    std::uint64_t offset = 0;
};
// `late_partial`: the partial of a file whose digest follows its data
// (late_partial_name), in place of the one its digest names.
Result<Placement> place(const AppState& state, const TransferHeader& header,
                        const std::optional<std::string>& late_partial = std::nullopt);

// What keeps an accepted file from being received at all, before its
// offset: a folder that cannot be made, entered or written, or a disk that
// cannot hold the rest of the file (nothing is created for it then).
std::optional<Unkept> cannot_place(const TransferHeader& header, const Placement& placement);

// The page hears of the file (again, under the same id, when it landed
// under another name).
void announce(const AppHandle& handle, const std::string& peer, const TransferHeader& header,
              const Placement& placement);

// The partial file of one reception while its bytes come in: opened (a
// partial longer than the file cut back, its bytes before the offset fed
// to the digest), written in order, then verified and flushed.
//
// With `may_hold`, a new file of at most HOLD_UP_TO bytes is kept in memory
// instead, and created, written and flushed in one go by flush_and_close():
// a stream's reading thread then never waits for the disk on its account
// (creating a file waits behind the other files' flushes on a busy disk),
// and the flushing threads do that work side by side. A cut stream leaves
// no partial of such a file; it is sent again whole, which for a small file
// costs little. The files held by the whole process stay under
// HOLD_PROCESS_BYTES; past it a file is written as it comes.
class PartialWriter {
public:
    static constexpr std::uint64_t HOLD_UP_TO = 256u << 10;
    static constexpr std::uint64_t HOLD_PROCESS_BYTES = 16u << 20;

    PartialWriter(const TransferHeader& header, const Placement& placement, bool may_hold = false);
    ~PartialWriter();
    PartialWriter(const PartialWriter&) = delete;
    PartialWriter& operator=(const PartialWriter&) = delete;
    Status open();
    // The next bytes of the file, those of `bytes` from `from` on; the
    // caller never passes more than `missing()`.
    Status write(std::vector<std::uint8_t>& bytes, std::size_t from = 0);
    std::uint64_t received() const { return received_; }
    std::uint64_t missing() const { return size_ - received_; }
    // Once every byte is in: success means the partial holds exactly the
    // file of digest `expected_hex` (no check when empty), flushed and
    // closed. A mismatch is ErrorCode::digest_mismatch.
    Status verify_and_flush(std::string_view expected_hex);
    // The same in two halves, for a caller that flushes on another thread:
    // every byte checked (and the early write-back's failure given)...
    Status verify(std::string_view expected_hex);
    // ...then the flush through `disk`, and the close.
    Status flush_and_close(DiskSteps& disk);

    // Whether the file is held in memory, not written yet.
    bool holding() const { return holding_; }

private:
    const Placement& placement_;
    std::uint64_t size_;
    std::uint64_t received_;
    bool may_hold_;
    // The file's bytes while it is held (see above); empty otherwise.
    bool holding_ = false;
    std::vector<std::uint8_t> held_;
    std::optional<FileHandle> file_;
    DigestPipeline digest_;
    std::optional<WriteBack> write_back_;
    std::vector<std::uint8_t> scratch_;
    // The first failed write of the helper below; set before the flag.
    std::optional<Error> write_error_;
    std::atomic<bool> write_failed_{false};
    // A file's writes go to the disk on a helper thread (a large file's;
    // a small one's on the caller's), each buffer then on to the digest:
    // the reading thread only reads and decrypts. Last: its helper is
    // joined before anything it touches goes.
    std::optional<BufferPipeline> writes_;
};

// From opening the partial file to its verification; success means the
// partial now holds exactly the announced file, flushed and closed.
// Failures a partial is no use after carry ErrorCode::cancelled (this user
// cancelled) or ErrorCode::digest_mismatch.
Status receive(Connection& connection, const TransferHeader& header, const Placement& placement);

// Moves the verified partial into place and reports it completed; a stream
// gives its receipt in `before_completed`, so that whoever waits for the
// event (a receiver that ends with its batch) finds the sender told.
Status finish(Connection& connection, const TransferHeader& header, Placement& placement,
              const std::function<Status()>& before_completed = {});
// finish() in its steps, for a caller that flushes one folder for several
// files: the verified and flushed partial renamed into place through `disk`
// (its folder not yet flushed), the name it took given; a failure is
// reported to the page and given back.
Result<std::string> rename_verified(Connection& connection, Placement& placement, DiskSteps& disk);
// Once its folder is flushed: the page hears of a name other than the one
// announced, and the counters count the file. "Completed" is the caller's.
void report_in_place(Connection& connection, const TransferHeader& header, const Placement& placement,
                     const std::string& placed);

// After a failed reception: drops a partial nobody can resume (a full
// disk's too), remembers a cancellation here as this user's refusal of the
// batch, tells the sender what it can act on, reports the file failed with
// its reason, and passes the failure on.
Status discard(Connection& connection, const TransferHeader& header, const PeerTrust& trust, Placement& placement,
               Error failure);

// A version 3 connection once its channel is open: the files of a batch one
// after the other, each answered and given its receipt (which carries the
// reasons a stop notice carries in the earlier versions).
Status serve_stream(Connection& connection);

// One connection from the handshake to the final event; a refusal is
// success. The connection stays open when this returns: the listener gives
// its slots back before closing it.
Status serve_connection(const AppHandle& handle, Socket& socket, const ReceiverLimits& limits,
                        QuestionSlots& questions);

}  // namespace ondira
