#include "transfer/receive/connection_steps.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "platform/diagnostics.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "store/device_list.h"
#include "store/settings.h"
#include "store/stats.h"
#include "store/store_file.h"
#include "transfer/channel/header_limits.h"
#include "transfer/disk/digest_pipeline.h"
#include "transfer/disk/file_handle.h"
#include "transfer/disk/write_back.h"
#include "transfer/pairing/attempts.h"
#include "transfer/pairing/offer.h"
#include "transfer/progress/cancel_hooks.h"
#include "transfer/progress/progress.h"
#include "transfer/questions/prompt.h"
#include "transfer/questions/watch.h"
#include "transfer/receive/acceptance_decisions.h"
#include "transfer/receive/destination.h"
#include "transfer/receive/partials.h"

namespace ondira {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Counts what the handshake read, to tell a connection that said nothing
// at all from one that failed on the way.
class CountingReader final : public ByteReader {
public:
    explicit CountingReader(ByteReader& inner) : inner_(inner) {}
    Result<std::size_t> read_some(void* buf, std::size_t len) override {
        auto got = inner_.read_some(buf, len);
        if (got) count_ += *got;
        return got;
    }
    std::size_t count() const { return count_; }

private:
    ByteReader& inner_;
    std::size_t count_ = 0;
};

constexpr std::chrono::milliseconds STOP_LINGER{2000};

Error no_room_error(const TransferHeader& header, const StopNotice& full) {
    return fail(ErrorCode::no_space, std::string(NO_ROOM_ERROR) + " (« " + shown_name(header.name) + " », " +
                                         std::to_string(full.needed.value_or(0)) + " octets nécessaires, " +
                                         std::to_string(full.available.value_or(0)) + " disponibles)");
}

// A failure on this side's disk, in the words a sender and a page act on:
// a folder that refuses writing, a link or a file where a folder of the
// name belongs. The rest keeps its code.
Error as_placement_failure(Error why) {
    const int err = why.os_error;
    if (why.code == ErrorCode::unspecified && (err == ELOOP || err == ENOTDIR || err == EEXIST))
        why.code = ErrorCode::name_refused;
    if (why.code == ErrorCode::unspecified && (err == EACCES || err == EPERM || err == EROFS))
        why.code = ErrorCode::folder_not_writable;
    return why;
}

// What a sender can act on: the rest is not told (the sender's own retry
// decides, as with an earlier receiver).
bool told_to_sender(ErrorCode code) {
    switch (code) {
        case ErrorCode::no_space:
        case ErrorCode::folder_not_writable:
        case ErrorCode::name_refused:
        case ErrorCode::invalid_input:
        case ErrorCode::digest_mismatch: return true;
        default: return false;
    }
}

// The answer already given to the batch this header belongs to, while it
// still covers the file (acceptance_budget.h).
Coverage earlier_answer(const Connection& connection, const std::optional<std::string>& key,
                        const TransferHeader& header) {
    if (!key) return Coverage::Unknown;
    return cover_file(*connection.handle.state.accept_decisions, *key, header, std::chrono::steady_clock::now(),
                      connection.limits.acceptance_lapse);
}

// Automatic acceptance covers a paired device's proven key when the user
// chose so, and never a device that passes itself off as a paired one.
bool accepted_automatically(const AppState& state, const PeerTrust& trust) {
    if (trust.trust == TRUST_TRUSTED) return state.auto_accept->snapshot() || state.auto_accept_trusted->snapshot();
    if (trust.trust == TRUST_WARNING) return false;
    return state.auto_accept->snapshot();
}

// Pairing with the sender, when the question offered it, accepts the batch
// and starts the pairing beside the transfer.
void start_pairing_if_chosen(const Connection& connection, Answer answer, const std::string& pair_with) {
    const PeerIdentity& identity = connection.channel.peer;
    if (answer == Answer::AcceptedAndPair && !pair_with.empty() && identity.static_key &&
        !start_pairing_with_sender(connection.handle, pair_with, *identity.static_key,
                                   connection.limits.pairing_port)) {
        log_net("pairing with " + connection.peer + " not started: another one runs");
    }
}

// The question, asked while the sender stays connected. The lock on the
// remembered answers is never held while it is on screen; the peer's
// question slot is what keeps two connections of one session arriving
// together from both asking. A question left unanswered is a refusal for
// this connection only: nobody said no to the batch, so nothing is
// remembered.
// The receive folder and its disk, looked at before a batch is put to
// anyone (nothing is made for a batch that may be refused): a user who
// accepts must not learn afterwards that nothing could be kept. A new batch
// needs its bytes, less what a partial of this file already holds.
std::optional<Unkept> batch_cannot_be_kept(const AppState& state, const TransferHeader& header) {
    const std::filesystem::path root = receive_folder_of(state);
    if (Status writable = check_receive_folder(root); !writable) {
        return Unkept{writable.failure(), StopNotice{writable.error_code()}};
    }
    const std::optional<std::string> resumable = resumable_partial_name(header.sha256, header.size);
    const std::uint64_t held = resumable ? held_partial_length(root, *resumable) : 0;
    const std::uint64_t batch = std::max(header.size, header.total.value_or(0));
    const std::uint64_t needed = batch - std::min(batch, held);
    auto room = free_bytes_near(root);
    if (!room || *room >= needed) return std::nullopt;
    const StopNotice full{ErrorCode::no_space, needed, *room};
    return Unkept{no_room_error(header, full), full};
}

Result<Verdict> ask_once_per_batch(const Connection& connection, const TransferHeader& header, const PeerTrust& trust,
                                   const std::optional<std::string>& key) {
    QuestionSlots::Held slot = connection.questions.take(connection.peer);
    if (!slot) return fail(QUESTION_BUSY_ERROR);
    AcceptQuestion question =
        build_accept_question(connection.peer, header.name, header.size, header.count, header.total);
    apply_trust(question, trust);
    question.pair_device_id = pairing_offer(connection.channel.peer, trust, connection.peer, connection.handle.state);
    const std::string pair_with = question.pair_device_id;
    Answer answer = ask_while_connected(connection.handle, connection.socket, std::move(question),
                                        connection.limits.question_timeout);
    slot.release();
    if (answer == Answer::Withdrawn) return fail(ErrorCode::network_lost, SENDER_GONE_ERROR);
    if (answer == Answer::TimedOut) return Verdict::Refused;
    const bool accepted = answer == Answer::Accepted || answer == Answer::AcceptedAndPair;
    start_pairing_if_chosen(connection, answer, pair_with);
    if (key) {
        auto& decisions = *connection.handle.state.accept_decisions;
        if (accepted) {
            remember_acceptance(decisions, connection.peer, *key, header, std::chrono::steady_clock::now());
        } else {
            remember_decision(decisions, connection.peer, *key, false);
        }
    }
    return accepted ? Verdict::Accepted : Verdict::Refused;
}

// Feeds the first `offset` bytes already on disk to the digest, stopping
// early if the file turns out shorter.
Status digest_existing(std::FILE* f, std::uint64_t offset, DigestPipeline& digest, std::vector<std::uint8_t>& piece) {
    TRY(seek_to(f, 0));
    std::uint64_t left = offset;
    while (left > 0) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK_SIZE)));
        const std::size_t n = TRY(read_piece(f, piece.data(), piece.size()));
        if (n == 0) break;
        piece.resize(n);
        digest.feed(piece);
        left -= n;
    }
    return seek_to(f, offset);
}

Error cancelled_here() { return fail(ErrorCode::cancelled, RECEIVER_CANCELLED_ERROR); }

}  // namespace

Connection::Connection(const AppHandle& handle_, Socket& socket_, const ReceiverLimits& limits_,
                       QuestionSlots& questions_)
    : handle(handle_),
      socket(socket_),
      limits(limits_),
      questions(questions_),
      peer(socket_.peer_ip()),
      opening(socket_, std::chrono::steady_clock::now() + limits_.opening_deadline, RECEIVE_READ_TIMEOUT),
      reader(opening) {}

// The untrimmed text is used: only an all-blank choice falls back.
std::filesystem::path receive_folder_of(const AppState& state) {
    std::optional<std::string> chosen = state.receive_folder->snapshot();
    if (chosen && !trim_space(*chosen).empty()) return path_from_utf8(*chosen);
    return default_receive_folder();
}

Result<Opening> open_channel(Connection& connection) {
    const std::shared_ptr<const DeviceKeyPair> own_key = connection.handle.state.device_key->snapshot();
    CountingReader counted(connection.opening);
    auto channel =
        accept_receiver_channel(connection.socket, own_key.get(), counted, connection.handle.state.streams->load(),
                                connection.handle.state.stream_revision->load());
    if (!channel && counted.count() == 0) return Opening::Silent;
    connection.channel = TRY(std::move(channel));
    return Opening::Open;
}

void tell_sender(Connection& connection, const StopNotice& notice, bool after_offset) {
    // A stream says it in the file's answer or receipt, and goes on.
    if (connection.channel.peer.version == 3) return;
    if (!write_stop(connection.channel, connection.socket, notice) || !after_offset) return;
    close_after_last_word(connection.socket);
}

void close_after_last_word(Socket& socket) {
    socket.shutdown_write();
    const auto until = std::chrono::steady_clock::now() + STOP_LINGER;
    std::uint8_t sink[16384];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !socket.set_read_timeout(left)) return;
        auto got = socket.recv_some(sink, sizeof sink);
        if (!got || *got == 0) return;
    }
}

Status refuse_unkept(Connection& connection, const TransferHeader& header, Error why) {
    const std::string id = new_uuid_v4();
    const std::filesystem::path where =
        receive_folder_of(connection.handle.state) / sanitize_relative_path(header.name);
    emit_incoming(connection.handle, IncomingTransfer{id, header.name, header.size, connection.peer,
                                                      utf8_from_path(where), header.session, header.count});
    emit_failed(connection.handle, id, why.code);
    return why;
}

Result<FirstFrame> read_first_frame(Connection& connection) {
    FirstFrame first;
    const FrameRead got = TRY(read_frame(connection.channel, connection.reader, first.header));
    if (got == FrameRead::EndOfStream) return fail(ErrorCode::network_lost, HEADER_MISSING_ERROR);
    if (auto request = read_pairing_request(as_text(first.header))) {
        first.pairing = TRY(std::move(*request));
        first.header.clear();
    }
    return first;
}

Status serve_pairing(Connection& connection, const PairingClaim& request) {
    const AppHandle& handle = connection.handle;
    const PairingClaim self{handle.state.device_id->snapshot(), announced_device_name(load_settings())};
    PairingSide side{handle, connection.socket, connection.reader, self, connection.peer};
    side.deadline = &connection.opening;
    // Attempts dropped before this user answered pause the next ones
    // (attempts.h); nothing is shown for a refused one.
    if (!pairing_attempts().begin(connection.peer, std::chrono::steady_clock::now()))
        return fail(ErrorCode::refused, PAIRING_PAUSED_ERROR);
    PairingProgress progress;
    side.progress = &progress;
    auto outcome = pair_as_responder(connection.channel, side, request);
    pairing_attempts().end(connection.peer, progress.code_known && !progress.user_answered,
                           std::chrono::steady_clock::now());
    const PairedPeer paired = TRY(std::move(outcome));
    TRY(remember_paired_device(paired, now_ms_since_epoch()));
    log_net("paired with " + connection.peer);
    // The page marks paired devices in its list; it learns of this one now.
    emit_devices_changed(handle);
    return {};
}

Result<TransferHeader> check_header(std::span<const std::uint8_t> frame) {
    auto header = read_header_json(as_text(frame));
    if (!header) return fail(ErrorCode::invalid_input, header.error());
    if (Status s = check_header_digest(header->sha256); !s) return fail(ErrorCode::invalid_input, s.error());
    if (Status s = check_header_name(header->name); !s) return fail(ErrorCode::name_refused, s.error());
    if (Status s = check_received_name(header->name); !s) return s.failure();
    return header;
}

// The remembered answers of a batch belong to whoever the question named:
// an answer given to a paired device's proven key is kept apart from the
// address's other connections of that session, so one that does not prove
// the key (an impostor on the path that learnt the session) neither rides
// on that acceptance nor is refused on its behalf.
std::string batch_key(const std::string& peer, const std::string& session, const PeerIdentity& identity,
                      const PeerTrust& trust) {
    std::string key = decision_key(peer, session);
    if (trust.trust == TRUST_TRUSTED && identity.static_key) key += "#" + key_to_hex(*identity.static_key);
    return key;
}

// A remembered refusal (or a cancellation by this user, which is one)
// stands even when automatic acceptance is on.
Result<Verdict> decide(const Connection& connection, const TransferHeader& header, const PeerTrust& trust,
                       std::optional<Unkept>& unkept, bool* asked) {
    std::optional<std::string> key;
    if (header.session) key = batch_key(connection.peer, *header.session, connection.channel.peer, trust);
    const Coverage known = earlier_answer(connection, key, header);
    if (known == Coverage::Refused) return Verdict::Refused;
    if (known == Coverage::Accepted) return Verdict::Accepted;
    unkept = batch_cannot_be_kept(connection.handle.state, header);
    if (unkept) return Verdict::CannotKeep;
    if (accepted_automatically(connection.handle.state, trust)) {
        return Verdict::Accepted;
    }
    if (asked) *asked = true;
    return ask_once_per_batch(connection, header, trust, key);
}

Reservation::Reservation(Reservation&& other) noexcept
    : paths_(other.paths_), digest_text_(std::move(other.digest_text_)), held_(std::move(other.held_)) {
    other.held_.clear();
}

std::filesystem::path Reservation::take(const std::filesystem::path& candidate) {
    held_.push_back(choose_destination(*paths_, candidate, digest_text_));
    return held_.back();
}

void Reservation::release() {
    for (const auto& destination : held_) release_destination(*paths_, destination, digest_text_);
    held_.clear();
}

PartialClaim::PartialClaim(Locked<std::set<std::string>>& paths, std::filesystem::path partial)
    : paths_(&paths), partial_(std::move(partial)) {
    held_ =
        paths_->with([&](std::set<std::string>& reserved) { return reserved.insert(utf8_from_path(partial_)).second; });
}

PartialClaim::PartialClaim(PartialClaim&& other) noexcept
    : paths_(other.paths_), partial_(std::move(other.partial_)), held_(other.held_) {
    other.held_ = false;
}

PartialClaim::~PartialClaim() {
    if (held_) paths_->with([&](std::set<std::string>& reserved) { reserved.erase(utf8_from_path(partial_)); });
}

Result<Placement> place(const AppState& state, const TransferHeader& header,
                        const std::optional<std::string>& late_partial) {
    const std::filesystem::path root = receive_folder_of(state);
    const std::filesystem::path relative = sanitize_relative_path(header.name);
    auto folder = open_receive_subfolder(*state.reserved_paths, root, relative.parent_path());
    auto partials = folder ? open_writable_receive_folder(root) : Result<FolderHandle>(fail(folder.failure()));

    Reservation reservation(*state.reserved_paths, header.sha256);
    const std::filesystem::path candidate = root / relative;
    const std::filesystem::path destination = reservation.take(candidate);
    std::string id = new_uuid_v4();

    std::optional<std::string> resumable =
        late_partial ? late_partial : resumable_partial_name(header.sha256, header.size);
    std::string partial_name = resumable ? *resumable : private_partial_name(id);
    PartialClaim claim(*state.reserved_paths, root / PARTIAL_FOLDER / partial_name);
    if (!claim) return fail(PARTIAL_BUSY_ERROR);

    std::optional<std::uint64_t> existing;
    if (partials && resumable) {
        existing = partial_length(*partials, partial_name);
        if (!existing && header.size > 0 && !late_partial) {
            const std::string old_name = utf8_from_path(partial_path(destination, header.sha256).filename());
            if (adopt_old_partial(*folder, old_name, *partials, partial_name)) {
                existing = partial_length(*partials, partial_name);
            }
        }
    }
    const std::uint64_t offset = existing ? std::min(header.size, *existing) : 0;
    return Placement{root,
                     relative,
                     candidate,
                     destination,
                     std::move(folder),
                     std::move(partials),
                     std::move(reservation),
                     std::move(id),
                     std::move(resumable),
                     std::move(partial_name),
                     std::move(claim),
                     existing,
                     offset};
}

std::optional<Unkept> cannot_place(const TransferHeader& header, const Placement& placement) {
    for (const Result<FolderHandle>* opened : {&placement.folder, &placement.partials}) {
        if (*opened) continue;
        Error why = as_placement_failure(opened->failure());
        return Unkept{why, StopNotice{why.code}};
    }
    auto room = free_bytes(*placement.partials);
    const std::uint64_t needed = header.size - placement.offset;
    if (!room || *room >= needed) return std::nullopt;
    const StopNotice full{ErrorCode::no_space, needed, *room};
    return Unkept{no_room_error(header, full), full};
}

void announce(const AppHandle& handle, const std::string& peer, const TransferHeader& header,
              const Placement& placement) {
    emit_incoming(handle, IncomingTransfer{placement.id, header.name, header.size, peer,
                                           utf8_from_path(placement.destination), header.session, header.count});
}

namespace {

std::atomic<std::uint64_t> process_held_bytes{0};

// Takes `bytes` from the process's allowance for held files, if it has them.
bool take_held_bytes(std::uint64_t bytes) {
    std::uint64_t held = process_held_bytes.load();
    do {
        if (held + bytes > PartialWriter::HOLD_PROCESS_BYTES) return false;
    } while (!process_held_bytes.compare_exchange_weak(held, held + bytes));
    return true;
}

}  // namespace

PartialWriter::PartialWriter(const TransferHeader& header, const Placement& placement, bool may_hold)
    : placement_(placement),
      size_(header.size),
      received_(placement.offset),
      may_hold_(may_hold),
      digest_(header.size) {}

PartialWriter::~PartialWriter() {
    // A cut keeps what came: the writes still queued (a bounded few) reach
    // the partial, for a resume.
    if (writes_) writes_->finish();
    if (holding_) process_held_bytes.fetch_sub(size_);
}

Status PartialWriter::open() {
    if (!placement_.folder) return fail(placement_.folder.failure());
    if (!placement_.partials) return fail(placement_.partials.failure());
    if (may_hold_ && !placement_.existing && size_ <= HOLD_UP_TO && take_held_bytes(size_)) {
        holding_ = true;
        held_.reserve(static_cast<std::size_t>(size_));
        return {};
    }
    file_.emplace(TRY(open_child_file(*placement_.partials, placement_.partial_name, !placement_.existing)));
    std::FILE* f = file_->get();
    // A partial longer than the announced size would otherwise be renamed
    // into place with its trailing bytes after a digest over its head only.
    const std::uint64_t length = TRY(file_length(f));
    if (length > size_) TRY(truncate_to(f, size_));
    if (placement_.offset > 0) TRY(digest_existing(f, placement_.offset, digest_, scratch_));
    write_back_.emplace(descriptor_of(f), placement_.offset);
    writes_.emplace(size_ - placement_.offset, [this](std::vector<std::uint8_t>& piece, std::size_t from) {
        // After a failed write the file is lost; the rest only drains.
        if (!write_failed_.load(std::memory_order_acquire)) {
            const std::size_t n = piece.size() - from;
            if (Status wrote = write_piece(file_->get(), piece.data() + from, n); !wrote) {
                write_error_ = std::move(wrote).failure();
                write_failed_.store(true, std::memory_order_release);
            } else {
                write_back_->wrote(n);
            }
        }
        digest_.feed(piece, from);
    });
    return {};
}

Status PartialWriter::write(std::vector<std::uint8_t>& bytes, std::size_t from) {
    from = std::min(from, bytes.size());
    const std::size_t n = bytes.size() - from;
    received_ += n;
    if (holding_) {
        held_.insert(held_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
        digest_.feed(bytes, from);
        return {};
    }
    if (write_failed_.load(std::memory_order_acquire)) return *write_error_;
    writes_->feed(bytes, from);
    return {};
}

Status PartialWriter::verify_and_flush(std::string_view expected_hex) {
    TRY(verify(expected_hex));
    return flush_and_close(system_disk_steps());
}

Status PartialWriter::verify(std::string_view expected_hex) {
    if (writes_) {
        writes_->finish();
        if (write_failed_.load(std::memory_order_acquire)) return *write_error_;
    }
    // Waits for the early flush under way while the digest catches up.
    const Status written_back = write_back_ ? write_back_->finish() : Status{};
    if (!expected_hex.empty() && digest_.finish_hex() != expected_hex) {
        return fail(ErrorCode::digest_mismatch, INTEGRITY_ERROR);
    }
    if (!written_back) return fail(written_back.failure());
    return {};
}

Status PartialWriter::flush_and_close(DiskSteps& disk) {
    if (holding_) {
        {
            // Making a file locks its folder, and the kernel spins for that
            // lock while its holder runs: the flushing threads make their
            // files in the one partial folder one at a time, and wait
            // asleep for their turn instead.
            static std::mutex making;
            std::lock_guard lock(making);
            file_.emplace(TRY(open_child_file(*placement_.partials, placement_.partial_name, /*create=*/true)));
        }
        TRY(write_piece(file_->get(), held_.data(), held_.size()));
        std::vector<std::uint8_t>().swap(held_);
        process_held_bytes.fetch_sub(size_);
        holding_ = false;
    }
    // "Completed" promises the bytes survive a power cut that follows it.
    TRY(disk.flush_file(file_->get(), placement_.partial_name));
    write_back_.reset();
    return close_file(*file_);
}

Status receive(Connection& connection, const TransferHeader& header, const Placement& placement) {
    const AppHandle& handle = connection.handle;
    const std::string& id = placement.id;
    PartialWriter partial(header, placement);
    TRY(partial.open());
    std::vector<std::uint8_t> buffer;
    ProgressPacer pacer(placement.offset, header.size);
    // Counted from here: re-reading a long partial is this side's time.
    connection.opening.require_throughput(ThroughputWindow(
        std::chrono::steady_clock::now(), connection.limits.throughput_window, connection.limits.throughput_minimum));
    while (partial.missing() > 0) {
        if (is_cancelled(handle.state, id)) return cancelled_here();
        auto got = read_frame(connection.channel, connection.reader, buffer);
        // A cancellation shuts the socket down under the read.
        if ((!got || *got == FrameRead::EndOfStream) && is_cancelled(handle.state, id)) return cancelled_here();
        if (!got) {
            Error lost = got.failure();
            if (lost.code == ErrorCode::unspecified) lost.code = ErrorCode::network_lost;
            return lost;
        }
        if (*got == FrameRead::EndOfStream) return fail(ErrorCode::network_lost, SENDER_INTERRUPTED_ERROR);
        // Bytes past the announced size are not part of the announced file:
        // storing them would leave a completed file of another size.
        if (buffer.size() > partial.missing()) buffer.resize(static_cast<std::size_t>(partial.missing()));
        TRY(partial.write(buffer));
        pacer.on_bytes(handle, id, partial.received());
    }
    return partial.verify_and_flush(header.sha256);
}

Status finish(Connection& connection, const TransferHeader& header, Placement& placement,
              const std::function<Status()>& before_completed) {
    const std::string placed = TRY(rename_verified(connection, placement, system_disk_steps()));
    // The rename is durable only once the folder is; a failure here leaves
    // the file complete under its name, which is all we can still give.
    sync_folder(*placement.folder);
    report_in_place(connection, header, placement, placed);
    if (before_completed) TRY(before_completed());
    emit_progress(connection.handle, placement.id, STATUS_COMPLETED, 100, 0);
    return {};
}

Result<std::string> rename_verified(Connection& connection, Placement& placement, DiskSteps& disk) {
    auto placed =
        rename_into_place(disk, *placement.partials, placement.partial_name, *placement.folder,
                          utf8_from_path(placement.destination.filename()),
                          [&] { return utf8_from_path(placement.reservation.take(placement.candidate).filename()); });
    placement.reservation.release();
    if (!placed) {
        Error why = as_placement_failure(placed.failure());
        if (told_to_sender(why.code)) tell_sender(connection, StopNotice{why.code}, /*after_offset=*/true);
        emit_failed(connection.handle, placement.id, why.code);
        return why;
    }
    return placed;
}

void report_in_place(Connection& connection, const TransferHeader& header, const Placement& placement,
                     const std::string& placed) {
    const AppHandle& handle = connection.handle;
    const std::string& peer = connection.peer;
    if (placed != utf8_from_path(placement.destination.filename())) {
        // Something outside took the announced name meanwhile: the page
        // hears, under the same id, the name the file really has.
        emit_incoming(
            handle, IncomingTransfer{
                        placement.id, utf8_generic_from_path(placement.relative.parent_path() / path_from_utf8(placed)),
                        header.size, peer, utf8_from_path(placement.destination.parent_path() / path_from_utf8(placed)),
                        header.session, header.count});
    }
    record_stats(header.size, 0);
}

Status discard(Connection& connection, const TransferHeader& header, const PeerTrust& trust, Placement& placement,
               Error failure) {
    const AppState& state = connection.handle.state;
    failure = as_placement_failure(std::move(failure));
    const bool cancelled = failure.code == ErrorCode::cancelled;
    if (placement.partials) {
        // A partial nobody can resume (no digest), or one this reception
        // made without a byte in it, is of no use to anyone.
        const auto left = partial_length(*placement.partials, placement.partial_name);
        // A partial on a full disk cannot grow, and only takes the room a
        // later file needs.
        const bool useless =
            cancelled || failure.code == ErrorCode::digest_mismatch || failure.code == ErrorCode::no_space;
        if (useless || !placement.resumable || (!placement.existing && left == std::uint64_t{0})) {
            remove_child(*placement.partials, placement.partial_name);
        }
    }
    // Cancelling here is this user's refusal of the batch: the sender's
    // retries and its other files are refused without a question.
    if (cancelled && header.session) {
        remember_decision(*state.accept_decisions, connection.peer,
                          batch_key(connection.peer, *header.session, connection.channel.peer, trust), false);
    }
    placement.reservation.release();
    if (told_to_sender(failure.code)) tell_sender(connection, StopNotice{failure.code}, /*after_offset=*/true);
    emit_failed(connection.handle, placement.id, failure.code);
    return failure;
}

}  // namespace ondira
