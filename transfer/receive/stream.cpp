// The receiving side of a stream: headers are answered as they come (the
// sender writes them ahead of the data), the data of the files asked for
// follows in the order of their headers, and each such file gets a receipt
// once it is verified, flushed and in place, or once it failed. The flush
// and the move into place run beside the reading (stream_commits.h).
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "platform/shown_text.h"
#include "store/trusted_devices.h"
#include "transfer/channel/progress_writer.h"
#include "transfer/channel/stream_messages.h"
#include "transfer/progress/cancel_hooks.h"
#include "transfer/progress/progress.h"
#include "transfer/receive/connection_steps.h"
#include "transfer/receive/destination.h"
#include "transfer/receive/partials.h"
#include "transfer/receive/stream_commits.h"

namespace ondira {

namespace {

// A file whose answer asked for its data, in the order of the headers.
struct WaitingFile {
    std::uint32_t index = 0;
    TransferHeader header;
    std::uint64_t offset = 0;
    // Its digest follows its data; its partial is this one.
    std::optional<std::string> late_partial;
    // What it holds in `contents_` until it is over.
    std::string content;
};

// The file whose data is coming in. Once it failed, the rest of its data
// is still read (and dropped) up to its end, and the stream goes on.
struct CurrentFile {
    WaitingFile file;
    std::unique_ptr<Placement> placement;
    std::unique_ptr<PartialWriter> writer;
    std::optional<CancelHook> cancel_hook;
    std::optional<ProgressPacer> pacer;
    // Data bytes of this file read so far, stored or dropped.
    std::uint64_t consumed = 0;
    std::optional<Error> failure;
};

enum class Flow { go_on, stop };

std::string hex_of(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class StreamReception {
public:
    explicit StreamReception(Connection& connection)
        : c_(connection),
          handle_(connection.handle),
          revision_(std::min(connection.channel.peer.stream_revision, handle_.state.stream_revision->load())),
          writer_(connection.socket, connection.limits.write_stall),
          commits_(connection, connection.limits.disk ? *connection.limits.disk : system_disk_steps(),
                   [this](const StreamReceipt& receipt, const std::optional<StreamRoom>& room) -> Status {
                       if (room) TRY(tell_room(room->index, room->needed, room->available));
                       return write_locked(encode_receipt(receipt));
                   }) {}

    Status run() {
        std::vector<std::uint8_t> frame;
        for (;;) {
            pace_reads();
            if (cancelled_here()) return fail_current(fail(ErrorCode::cancelled, RECEIVER_CANCELLED_ERROR));
            auto got = read_frame(c_.channel, c_.reader, frame);
            // A cancellation shuts the socket down under the read.
            if (cancelled_here()) return fail_current(fail(ErrorCode::cancelled, RECEIVER_CANCELLED_ERROR));
            if (!got) return fail_current(std::move(got).failure());
            if (*got == FrameRead::EndOfStream) {
                if (headers_ == 0) return fail(HEADER_MISSING_ERROR);
                // Between two files the sender may simply be done.
                if (!current_ && waiting_.empty()) return {};
                return fail_current(fail(ErrorCode::network_lost, SENDER_INTERRUPTED_ERROR));
            }
            auto message = read_sender_message(frame);
            if (!message) return fail_current(std::move(message).failure());
            if (headers_ == 0 && message->type != StreamType::header) {
                return fail(ErrorCode::invalid_input, STREAM_ORDER_ERROR);
            }
            Result<Flow> flow = dispatch(*message, frame);
            if (!flow) return fail_current(std::move(flow).failure());
            if (*flow == Flow::stop) {
                // The receipts owed go out before this side's end.
                commits_.wait_all();
                close_after_last_word(c_.socket);
                return {};
            }
        }
    }

private:
    bool cancelled_here() const {
        return current_ && current_->placement && is_cancelled(handle_.state, current_->placement->id);
    }

    // Between files only the next header is owed, by the idle deadline;
    // while data is owed, the throughput the listener asks for. The
    // handshake and the first header stay under the opening deadline.
    void pace_reads() {
        if (headers_ == 0) return;
        if (!current_ && waiting_.empty()) {
            c_.opening.idle_until(std::chrono::steady_clock::now() + c_.limits.stream_idle);
        } else if (!c_.opening.requires_throughput()) {
            demand_throughput();
        }
    }

    void demand_throughput() {
        c_.opening.require_throughput(ThroughputWindow(std::chrono::steady_clock::now(), c_.limits.throughput_window,
                                                       c_.limits.throughput_minimum));
    }

    Result<Flow> dispatch(const StreamMessage& message, std::vector<std::uint8_t>& frame) {
        switch (message.type) {
            case StreamType::header: return on_header(message.body);
            case StreamType::data: TRY(on_data(frame)); return Flow::go_on;
            case StreamType::end: return on_end(message.body);
            case StreamType::abandon: return on_abandon();
            default: return fail(ErrorCode::invalid_input, STREAM_MESSAGE_ERROR);
        }
    }

    Status answer(std::uint32_t index, AnswerKind kind, ErrorCode reason, std::uint64_t offset) {
        return write_locked(encode_answer(StreamAnswer{index, kind, reason, offset}));
    }

    // The figures of a "no space" answer or receipt that follows, for a
    // sender that reads them.
    Status tell_room(std::uint32_t index, std::optional<std::uint64_t> needed, std::optional<std::uint64_t> available) {
        if (revision_ < 2 || !needed || !available) return {};
        return write_locked(encode_room(StreamRoom{index, *needed, *available}));
    }

    // Answers go out from this thread, receipts from the committing one,
    // each under the deadline for progress. A write that failed (a sender
    // that stopped reading) ends the stream: the socket is shut under the
    // reading thread, and the writes still owed fail at once instead of
    // each waiting its own deadline.
    Status write_locked(std::span<const std::uint8_t> message) {
        std::lock_guard lock(write_mutex_);
        if (write_failure_) return *write_failure_;
        Status wrote = write_frame(c_.channel, writer_, message);
        if (!wrote) {
            write_failure_ = wrote.failure();
            c_.socket.shutdown_both();
        }
        return wrote;
    }

    Result<Flow> on_header(std::span<const std::uint8_t> body) {
        // In flight until receipted: waiting, coming in, or being put in place.
        const std::size_t in_flight = waiting_.size() + (current_ ? 1 : 0) + commits_.in_flight();
        if (headers_ >= STREAM_FILE_LIMIT || in_flight >= STREAM_FILES_IN_FLIGHT) {
            return fail(ErrorCode::invalid_input, STREAM_BOUND_ERROR);
        }
        const std::uint32_t index = static_cast<std::uint32_t>(headers_++);
        if (index == 0) {
            c_.opening.lift();
            trust_ = classify_peer(c_.channel.peer, c_.peer, handle_.state);
            if (trust_.trust == TRUST_TRUSTED) touch_trusted_device(trust_.trusted_id, now_ms_since_epoch());
        }
        auto checked = check_header(body);
        if (!checked) {
            log_net("receive error: " + checked.error());
            const ErrorCode reason =
                checked.error_code() == ErrorCode::unspecified ? ErrorCode::invalid_input : checked.error_code();
            TRY(answer(index, AnswerKind::failed, reason, 0));
            return Flow::go_on;
        }
        const TransferHeader& header = *checked;
        bool asked = false;
        std::optional<Unkept> unkept;
        // An empty folder rides on its batch's acceptance; it is no file of
        // the budget.
        const Verdict verdict =
            header.folder && accepted_ ? Verdict::Accepted : TRY(decide(c_, header, trust_, unkept, &asked));
        if (verdict == Verdict::Accepted) accepted_ = true;
        // The question's time was this user's, not the sender's.
        if (asked && c_.opening.requires_throughput()) demand_throughput();
        if (verdict == Verdict::Refused) {
            TRY(answer(index, AnswerKind::refused, ErrorCode::refused, 0));
            return Flow::stop;
        }
        if (verdict == Verdict::CannotKeep) {
            const ErrorCode reason = unkept->error.code;
            (void)refuse_unkept(c_, header, unkept->error);
            if (reason == ErrorCode::no_space) TRY(tell_room(index, unkept->notice.needed, unkept->notice.available));
            TRY(answer(index, AnswerKind::failed, reason, 0));
            return Flow::go_on;
        }

        const std::filesystem::path root = receive_folder_of(handle_.state);
        const std::filesystem::path relative = sanitize_relative_path(header.name);
        if (header.folder) {
            // An empty folder of the batch, made under the rules of a
            // file's folders; nothing else is written for it.
            auto made = open_receive_subfolder(*handle_.state.reserved_paths, root, relative);
            if (!made) log_net("receive error: " + made.error());
            TRY(answer(index, made ? AnswerKind::already_there : AnswerKind::failed,
                       made ? ErrorCode::unspecified : made.error_code(), 0));
            return Flow::go_on;
        }
        // A sender that reads the answers of revision 2 may send a large
        // file's digest after its data (an empty `sha256`).
        const bool late = revision_ >= 2 && header.sha256.empty() && c_.channel.peer.static_key;
        if (!late && already_holds(root, relative, header.size, header.sha256)) {
            IncomingTransfer there{new_uuid_v4(),  header.name, header.size, c_.peer, utf8_from_path(root / relative),
                                   header.session, header.count};
            emit_incoming(handle_, there);
            emit_progress(handle_, there.id, STATUS_COMPLETED, 100, 0);
            TRY(answer(index, AnswerKind::already_there, ErrorCode::unspecified, header.size));
            return Flow::go_on;
        }

        auto partials = open_partial_folder(root);
        std::uint64_t offset = 0;
        std::optional<std::string> late_partial;
        if (late) {
            std::string path = utf8_from_path(relative);
            std::replace(path.begin(), path.end(), '\\', '/');
            late_partial = late_partial_name(*c_.channel.peer.static_key, path, header.size);
        }
        const std::optional<std::string> resumable =
            late ? late_partial : resumable_partial_name(header.sha256, header.size);
        const std::string content = late ? *late_partial : content_key(header);
        // The same content twice in one batch: the first takes the partial,
        // the second starts afresh once the first is in place.
        if (partials && resumable && !contents_.contains(content) && !commits_.holds(content)) {
            offset = std::min(header.size, partial_length(*partials, *resumable).value_or(0));
        }
        // Nothing to resume, but a file of that path and size is there:
        // only its digest can tell whether it is this one.
        if (late && offset == 0 && holds_file_of_size(root, relative, header.size)) {
            TRY(answer(index, AnswerKind::digest_first, ErrorCode::unspecified, 0));
            return Flow::go_on;
        }
        if (partials) {
            auto room = free_bytes(*partials);
            const std::uint64_t needed = header.size - offset;
            // Files held in memory until their flush are not on the disk yet.
            const std::uint64_t owed = owed_bytes_ + commits_.bytes_unwritten();
            if (room && *room < owed + needed) {
                log_net("receive error: " + std::string(NO_ROOM_ERROR) + " (« " + shown_name(header.name) + " », " +
                        std::to_string(needed) + " octets nécessaires, " + std::to_string(*room) + " disponibles)");
                IncomingTransfer refused{
                    new_uuid_v4(),  header.name, header.size, c_.peer, utf8_from_path(root / relative),
                    header.session, header.count};
                emit_incoming(handle_, refused);
                emit_failed(handle_, refused.id, ErrorCode::no_space);
                TRY(tell_room(index, owed + needed, *room));
                TRY(answer(index, AnswerKind::failed, ErrorCode::no_space, 0));
                return Flow::go_on;
            }
        }
        TRY(answer(index, AnswerKind::send, ErrorCode::unspecified, offset));
        owed_bytes_ += header.size - offset;
        contents_.insert(content);
        waiting_.push_back(WaitingFile{index, header, offset, late_partial, content});
        return Flow::go_on;
    }

    // The next waiting file becomes the current one: placed, announced, its
    // partial opened. A failure here is the file's, not the stream's.
    Status begin_current() {
        if (waiting_.empty()) return fail(ErrorCode::invalid_input, STREAM_ORDER_ERROR);
        current_.emplace();
        current_->file = std::move(waiting_.front());
        waiting_.pop_front();
        const TransferHeader& header = current_->file.header;
        // The same content still being put in place holds its partial.
        if (commits_.holds(current_->file.content)) commits_.wait_all();
        auto placed = place(handle_.state, header, current_->file.late_partial);
        if (!placed) {
            current_->failure = std::move(placed).failure();
            return {};
        }
        current_->placement = std::make_unique<Placement>(std::move(*placed));
        Placement& placement = *current_->placement;
        current_->cancel_hook.emplace(placement.id, c_.socket);
        announce(handle_, c_.peer, header, placement);
        // The answer told the sender where to resume; the partial may only
        // have grown since (another batch of the same content).
        if (placement.offset < current_->file.offset) {
            current_->failure = fail(ErrorCode::network_lost, SENDER_INTERRUPTED_ERROR);
            return {};
        }
        placement.offset = current_->file.offset;
        current_->writer = std::make_unique<PartialWriter>(header, placement, /*may_hold=*/true);
        if (Status opened = current_->writer->open(); !opened) {
            current_->failure = std::move(opened).failure();
            return {};
        }
        current_->pacer.emplace(placement.offset, header.size);
        return {};
    }

    Status on_data(std::vector<std::uint8_t>& frame) {
        if (!current_) TRY(begin_current());
        CurrentFile& file = *current_;
        const std::size_t n = frame.size() - 1;
        // Past the announced size is not the announced file.
        if (n > missing(file)) return fail(ErrorCode::invalid_input, STREAM_BOUND_ERROR);
        file.consumed += n;
        if (file.failure || !file.writer) return {};
        // The bytes after the type byte, without moving them.
        if (Status wrote = file.writer->write(frame, 1); !wrote) {
            file.failure = std::move(wrote).failure();
            return {};
        }
        file.pacer->on_bytes(handle_, file.placement->id, file.writer->received());
        return {};
    }

    Result<Flow> on_end(std::span<const std::uint8_t> digest) {
        if (!current_) TRY(begin_current());
        CurrentFile& file = *current_;
        const TransferHeader& header = file.file.header;
        std::string expected = header.sha256;
        // A late digest that never came leaves the file unchecked, and its
        // partial, whole but unproven, of no use to a resume.
        if (file.file.late_partial && digest.empty() && !file.failure) {
            file.failure = fail(ErrorCode::invalid_input, STREAM_MESSAGE_ERROR);
            file.writer.reset();
            if (file.placement && file.placement->partials)
                remove_child(*file.placement->partials, file.placement->partial_name);
        }
        if (!digest.empty()) {
            const std::string given = hex_of(digest);
            if (expected.empty()) expected = given;
            if (given != expected && !file.failure) file.failure = fail(ErrorCode::digest_mismatch, INTEGRITY_ERROR);
        }
        if (!file.failure && missing(file) > 0) {
            file.failure = fail(ErrorCode::network_lost, SENDER_INTERRUPTED_ERROR);
        }
        if (!file.failure && file.writer) {
            if (Status verified = file.writer->verify(expected); !verified) {
                file.failure = std::move(verified).failure();
            }
        }
        if (!file.failure) return hand_over();
        file.writer.reset();
        return end_current(std::move(file.failure));
    }

    // The current file is verified: its flush, its move into place and its
    // receipt follow beside the reading of the next files.
    Result<Flow> hand_over() {
        CurrentFile& file = *current_;
        const TransferHeader& header = file.file.header;
        std::optional<std::string> key;
        if (header.session) key = batch_key(c_.peer, *header.session, c_.channel.peer, trust_);
        StreamFileEnd end;
        end.index = file.file.index;
        end.header = header;
        end.placement = std::move(file.placement);
        end.writer = std::move(file.writer);
        end.content = file.file.content;
        end.trust = trust_;
        end.batch_key = std::move(key);
        forget_current();
        commits_.add(std::move(end));
        return Flow::go_on;
    }

    static std::uint64_t missing(const CurrentFile& file) {
        return file.file.header.size - file.file.offset - file.consumed;
    }

    // The sender stopped this file (its user cancelled it there): the
    // partial stays for a later resume, and nobody here refused anything.
    Result<Flow> on_abandon() {
        if (!current_) TRY(begin_current());
        current_->writer.reset();
        Error failure = current_->failure ? *current_->failure : fail(SENDER_INTERRUPTED_ERROR);
        return end_current(std::move(failure), ErrorCode::cancelled);
    }

    // The current file is over: what it held is given back.
    void forget_current() {
        CurrentFile& file = *current_;
        if (file.placement) forget_cancellation(handle_.state, file.placement->id);
        owed_bytes_ -= std::min(owed_bytes_, file.file.header.size - file.file.offset);
        if (auto it = contents_.find(file.file.content); it != contents_.end()) contents_.erase(it);
        current_.reset();
    }

    // The receipt of the current file, and whatever its failure leaves.
    Result<Flow> end_current(std::optional<Error> failure, std::optional<ErrorCode> reason = std::nullopt) {
        CurrentFile& file = *current_;
        const std::uint32_t index = file.file.index;
        if (failure && file.placement) {
            (void)discard(c_, file.file.header, trust_, *file.placement, *failure);
        }
        if (failure) log_net("receive error: " + failure->text);
        // A full disk's figures once its partial is gone: the whole file
        // against what is free now. They may come before the receipts of
        // earlier files; the sender keeps them for this file's.
        if (failure && reason.value_or(failure->code) == ErrorCode::no_space && file.placement &&
            file.placement->partials) {
            auto free_now = free_bytes(*file.placement->partials);
            TRY(tell_room(index, file.file.header.size,
                          free_now ? std::optional<std::uint64_t>(*free_now) : std::nullopt));
        }
        forget_current();
        // After the receipts of the files before it.
        StreamFileEnd end;
        end.index = index;
        if (failure) end.failed = reason.value_or(failure->code);
        commits_.add(std::move(end));
        return Flow::go_on;
    }

    // The stream ends with the current file unfinished: its partial stays
    // (unless this user cancelled it), as after a cut connection.
    Status fail_current(Error failure) {
        if (current_ && current_->placement) {
            current_->writer.reset();
            Status discarded = discard(c_, current_->file.header, trust_, *current_->placement, failure);
            forget_cancellation(handle_.state, current_->placement->id);
            current_.reset();
            return discarded;
        }
        return failure;
    }

    Connection& c_;
    const AppHandle& handle_;
    // The stream revision both sides read.
    const int revision_;
    PeerTrust trust_;
    std::size_t headers_ = 0;
    bool accepted_ = false;
    std::deque<WaitingFile> waiting_;
    std::optional<CurrentFile> current_;
    // Bytes the waiting files still bring: the free space must hold them all.
    std::uint64_t owed_bytes_ = 0;
    // Digests and sizes of the files asked for and not yet handed over.
    std::multiset<std::string> contents_;
    std::mutex write_mutex_;
    ProgressWriter writer_;
    std::optional<Error> write_failure_;
    // Last: its helpers are done before anything above goes.
    StreamCommits commits_;
};

}  // namespace

Status serve_stream(Connection& connection) {
    StreamReception reception(connection);
    return reception.run();
}

}  // namespace ondira
