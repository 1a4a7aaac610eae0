#include "transfer/send/stream_sender.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "platform/diagnostics.h"
#include "platform/path_text.h"
#include "platform/socket.h"
#include "platform/worker_pool.h"
#include "store/device_key.h"
#include "store/stats.h"
#include "store/trusted_devices.h"
#include "transfer/channel/header.h"
#include "transfer/channel/progress_writer.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/channel/stream_messages.h"
#include "transfer/disk/digest_pipeline.h"
#include "transfer/disk/file_handle.h"
#include "transfer/pairing/protocol.h"
#include "transfer/progress/progress.h"
#include "transfer/questions/prompt.h"
#include "transfer/send/peer_gate.h"
#include "transfer/send/speed_limit.h"

namespace ondira {

namespace {

using Clock = std::chrono::steady_clock;

// What a data frame adds to its plain bytes on the wire (type, length and
// tag): the limit counts what goes out, not only the file's share of it.
constexpr std::uint64_t STREAM_FRAME_OVERHEAD = 1 + 4 + GCM_TAG_LEN;
// How often the reader looks whether its attempt is over.
constexpr std::chrono::milliseconds READER_POLL{500};

// A failure receipt or answer worth another try in a later header: the
// file or the connection may well be fine the next time.
bool worth_retrying(ErrorCode reason) {
    return reason == ErrorCode::unspecified || reason == ErrorCode::network_lost ||
           reason == ErrorCode::digest_mismatch || reason == ErrorCode::timed_out;
}

std::string receipt_text(ErrorCode reason) {
    switch (reason) {
        case ErrorCode::no_space: return "le destinataire n'a plus de place pour ce fichier";
        case ErrorCode::digest_mismatch: return "intégrité invalide — fichier corrompu";
        case ErrorCode::name_refused:
        case ErrorCode::invalid_input: return "le destinataire a refusé ce nom de fichier";
        case ErrorCode::folder_not_writable: return "le dossier de réception n'est pas accessible en écriture";
        case ErrorCode::cancelled: return "annulé par le destinataire";
        case ErrorCode::refused: return "le destinataire a refusé l'envoi";
        default: return "le destinataire n'a pas pu enregistrer ce fichier";
    }
}

// A failure the receiver reported, with its figures when it sent them.
Error receiver_failure(ErrorCode reason, const std::optional<StreamRoom>& room) {
    Error error = fail(reason, receipt_text(reason));
    if (reason == ErrorCode::no_space && room) {
        error.detail =
            "il faut " + format_size_comma(room->needed) + ", " + format_size_comma(room->available) + " libres";
        error.text += " (" + error.detail + ")";
    }
    return error;
}

std::vector<std::uint8_t> digest_bytes(std::string_view hex) {
    auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

}  // namespace

struct OutgoingStream::File {
    SendRequest request;
    bool hashed = false;
    std::optional<std::string> digest;
    std::optional<Error> hash_error;
    std::uint64_t size = 0;
    // Large enough for its digest to follow its data (LATE_DIGEST_FROM).
    bool large = false;
    // Its header goes with the digest whatever its size: the receiver asked
    // for it ("digest first").
    bool needs_digest = false;
    // This header went without the digest: the end carries it.
    bool late_digest = false;
    // The receiver's figures for the failure that follows them.
    std::optional<StreamRoom> room;
    std::uint32_t index = 0;
    std::uint64_t offset = 0;
    int failures = 0;
    // Ended already (cancelled here, or failed before its receipt): its
    // receipt, when one comes, changes nothing.
    bool ended = false;
};

// What the reader thread of one connection hands over.
struct OutgoingStream::Attempt {
    std::deque<StreamMessage> inbox;
    std::optional<Error> reader_error;
    bool reader_done = false;
    // The receiver closed (rather than the connection failing).
    bool closed = false;
    Clock::time_point last_heard = Clock::now();
};

bool sends_as_stream(const AppHandle& handle, const SendRequest& request) {
    return request.peer_protocol >= 2 && request.peer_streams && handle.state.streams->load() &&
           handle.state.device_key->snapshot();
}

OutgoingStream::OutgoingStream(AppHandle handle, std::string host, std::uint16_t port, FileEnded ended)
    : handle_(std::move(handle)), host_(std::move(host)), port_(port), ended_(std::move(ended)) {}

OutgoingStream::~OutgoingStream() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (hasher_.joinable()) hasher_.join();
}

bool OutgoingStream::add(SendRequest request) {
    std::unique_lock lock(mutex_);
    if (over_) return false;
    files_.push_back(std::make_unique<File>());
    File& file = *files_.back();
    file.request = std::move(request);
    if (!file.request.folder && file.request.path) {
        std::error_code ec;
        const std::uintmax_t length = std::filesystem::file_size(path_from_utf8(*file.request.path), ec);
        file.large = !ec && length >= LATE_DIGEST_FROM;
    }
    if (refusal_) {
        // Refused already: the answer stands for the batch's later files.
        lock.unlock();
        end_file(file, *refusal_);
        return true;
    }
    added_.push_back(&file);
    lock.unlock();
    changed_.notify_all();
    return true;
}

bool OutgoingStream::digest_after_data(const File& file) const {
    // Before the first handshake the receiver's revision is unknown: a large
    // file waits for it rather than being read twice for nothing.
    return file.large && !file.needs_digest && revision_ != 1;
}

bool OutgoingStream::ready_for_header(const File& file) const {
    // Called once a handshake said the revision.
    return file.hashed || (digest_after_data(file) && revision_ >= 2);
}

OutgoingStream::File* OutgoingStream::next_unhashed() {
    const std::size_t ahead = std::min(added_.size(), HASH_AHEAD);
    for (std::size_t i = 0; i < ahead; ++i)
        if (!added_[i]->hashed && !digest_after_data(*added_[i])) return added_[i];
    return nullptr;
}

// The files next in line are hashed while earlier ones travel, so a header
// never waits for a digest unless the disk is slower than the network.
void OutgoingStream::hash_ahead() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || next_unhashed() != nullptr; });
        if (stopping_) return;
        File* file = next_unhashed();
        const SendRequest request = file->request;
        if (request.folder) {
            file->hashed = true;
            file->digest = "";
            continue;
        }
        lock.unlock();
        auto cancelled = [&] { return is_cancelled(handle_.state, request.id); };
        Result<std::string> digest = hash_file(path_from_utf8(*request.path), cancelled, [&](double percent) {
            emit_phase(handle_, request.id, PHASE_HASHING, percent);
        });
        lock.lock();
        file->hashed = true;
        if (digest) {
            file->digest = std::move(*digest);
            file->hash_error.reset();
        } else {
            file->hash_error = digest.failure();
        }
        changed_.notify_all();
    }
}

void OutgoingStream::end_file(File& file, const Status& outcome, bool completed_silently) {
    file.ended = true;
    if (outcome) {
        if (!completed_silently) record_stats(0, file.size);
        emit_progress(handle_, file.request.id, STATUS_COMPLETED, 100, 0);
    } else {
        log_net("send attempt " + std::to_string(file.failures + 1) + " failed: " + outcome.error());
        emit_failed(handle_, file.request.id, outcome.error_code());
    }
    if (ended_) ended_(file.request, outcome);
}

void OutgoingStream::refuse_all(std::deque<File*>& in_flight, const Error& refusal) {
    std::deque<File*> rest;
    {
        std::lock_guard lock(mutex_);
        refusal_ = refusal;
        rest.swap(added_);
    }
    for (File* file : in_flight)
        if (!file->ended) end_file(*file, refusal);
    for (File* file : rest)
        if (!file->ended) end_file(*file, refusal);
    in_flight.clear();
}

// One connection: headers ahead, data in order, answers and receipts as
// they come. True when it ended cleanly with something still to send
// later; the files it had in flight when it failed go back to the front of
// the line.
Result<bool> OutgoingStream::attempt() {
    const SendRequest first = [&] {
        std::lock_guard lock(mutex_);
        return added_.front()->request;
    }();
    const std::shared_ptr<const DeviceKeyPair> own_key = handle_.state.device_key->snapshot();
    std::optional<PublicKey> expected = first.expected_peer_key;
    if (!expected && !first.device_id.empty()) {
        if (auto trusted = find_trusted_device(first.device_id)) expected = trusted->key;
    }
    if (!own_key) return fail(ErrorCode::peer_key_changed, PEER_UNPROVEN_ERROR);

    Socket socket = TRY(connect_tcp(host_, port_, CONNECT_TIMEOUT));
    (void)socket.set_write_timeout(SEND_WRITE_TIMEOUT);
    (void)socket.set_read_timeout(SEND_READ_TIMEOUT);
    SenderChannelOptions options;
    options.own_key = own_key.get();
    options.peer_speaks_version2 = true;
    options.stream = true;
    options.expected_peer_key = expected;
    options.stream_revision = handle_.state.stream_revision->load();
    SocketReader reader(socket);
    SecureChannel channel = TRY(open_sender_channel(socket, options, reader));
    {
        std::lock_guard lock(mutex_);
        revision_ = std::min(options.stream_revision, channel.peer.stream_revision);
    }
    // The hasher takes the large files in hand once the receiver says it
    // cannot take their digests after their data.
    changed_.notify_all();
    if (expected) touch_trusted_device(first.device_id, now_ms_since_epoch());
    // No byte taken by the socket for the write time-out ends the attempt,
    // however the frames are split into writes (progress_writer.h).
    ProgressWriter writer(socket, SEND_WRITE_TIMEOUT);

    // The reader reads the receiver's frames only, the writer writes ours:
    // the two halves of the channel share no field.
    Attempt state;
    std::thread reader_thread([&] {
        std::vector<std::uint8_t> frame;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (state.reader_done) return;
            }
            const WaitOutcome ready = wait_readable(socket.native(), nullptr, READER_POLL);
            if (ready == WaitOutcome::timed_out) continue;
            Result<FrameRead> got = read_frame(channel, reader, frame);
            std::lock_guard lock(mutex_);
            if (!got || *got == FrameRead::EndOfStream) {
                state.reader_error = got ? fail(ErrorCode::network_lost, SENDER_INTERRUPTED_ERROR) : got.failure();
                state.closed = got.ok();
                state.reader_done = true;
                changed_.notify_all();
                return;
            }
            auto message = read_receiver_message(frame);
            if (!message) {
                state.reader_error = message.failure();
                state.reader_done = true;
                changed_.notify_all();
                return;
            }
            message->body = {};
            state.inbox.push_back(*message);
            state.last_heard = Clock::now();
            changed_.notify_all();
        }
    });

    std::deque<File*> unanswered;   // headers out, in order
    std::deque<File*> to_send;      // answered "send", in order
    std::deque<File*> unreceipted;  // data out, in order
    File* sending = nullptr;        // data going out now
    std::uint32_t next_index = 0;
    // Silence from the receiver counts from our last write as well.
    Clock::time_point last_written = Clock::now();
    bool refused = false;
    bool progressed = false;
    bool answered = false;  // anything heard on this connection
    // Until the first answer, the receiving user may be deciding: past a
    // moment, the files whose headers are out are said to wait for them.
    std::optional<Clock::time_point> first_header_at;
    bool waiting_said = false;
    auto say_waiting = [&](const File& file) {
        if (!file.request.folder && !file.ended) emit_phase(handle_, file.request.id, PHASE_WAITING);
    };

    auto in_window = [&] { return unanswered.size() + to_send.size() + unreceipted.size(); };

    // The answers and receipts in hand, each checked against the file it
    // must be about.
    auto take_messages = [&]() -> Status {
        std::deque<StreamMessage> messages;
        {
            std::lock_guard lock(mutex_);
            messages.swap(state.inbox);
        }
        for (const StreamMessage& m : messages) {
            answered = true;
            if (m.type == StreamType::answer) {
                if (unanswered.empty() || unanswered.front()->index != m.answer.index)
                    return fail(ErrorCode::invalid_input, STREAM_ORDER_ERROR);
                File* file = unanswered.front();
                unanswered.pop_front();
                switch (m.answer.kind) {
                    case AnswerKind::digest_first: {
                        // The receiver holds a file of that path and size:
                        // the header again, with the digest, lets it say
                        // whether it is this one.
                        if (!file->late_digest) return fail(ErrorCode::invalid_input, STREAM_ORDER_ERROR);
                        progressed = true;
                        if (file->ended) break;
                        std::lock_guard lock(mutex_);
                        file->needs_digest = true;
                        file->hashed = false;
                        added_.push_back(file);
                        changed_.notify_all();
                        break;
                    }
                    case AnswerKind::send:
                        if (m.answer.offset > file->size) return fail(ErrorCode::invalid_input, OFFSET_INVALID_ERROR);
                        file->offset = m.answer.offset;
                        to_send.push_back(file);
                        break;
                    case AnswerKind::already_there:
                        progressed = true;
                        if (!file->ended) end_file(*file, {}, /*completed_silently=*/true);
                        break;
                    case AnswerKind::refused: {
                        refused = true;
                        std::deque<File*> all;
                        for (File* f : unreceipted) all.push_back(f);
                        for (File* f : to_send) all.push_back(f);
                        all.push_back(file);
                        for (File* f : unanswered) all.push_back(f);
                        unreceipted.clear();
                        to_send.clear();
                        unanswered.clear();
                        refuse_all(all, fail(ErrorCode::refused, OFFSET_MISSING_ERROR));
                        return {};
                    }
                    case AnswerKind::failed:
                        progressed = true;
                        if (!file->ended) end_file(*file, receiver_failure(m.answer.reason, file->room));
                        break;
                }
            } else if (m.type == StreamType::receipt) {
                if (unreceipted.empty() || unreceipted.front()->index != m.receipt.index)
                    return fail(ErrorCode::invalid_input, STREAM_ORDER_ERROR);
                File* file = unreceipted.front();
                unreceipted.pop_front();
                progressed = true;
                if (file->ended) continue;
                if (m.receipt.stored) {
                    end_file(*file, {});
                } else if (worth_retrying(m.receipt.reason) && ++file->failures < SEND_ATTEMPTS) {
                    log_net("send attempt " + std::to_string(file->failures) +
                            " failed: " + receipt_text(m.receipt.reason));
                    std::lock_guard lock(mutex_);
                    // Read and hashed again: the file may have changed.
                    if (m.receipt.reason == ErrorCode::digest_mismatch) file->hashed = false;
                    added_.push_back(file);
                    changed_.notify_all();
                } else {
                    end_file(*file, receiver_failure(m.receipt.reason, file->room));
                }
            } else if (m.type == StreamType::room) {
                // Before the answer or receipt it is about, though maybe
                // after receipts of earlier files: about a file in flight.
                File* about = nullptr;
                for (std::deque<File*>* line : {&unanswered, &unreceipted})
                    for (File* f : *line)
                        if (f->index == m.room.index) about = f;
                if (!about) return fail(ErrorCode::invalid_input, STREAM_ORDER_ERROR);
                about->room = m.room;
            }
        }
        return {};
    };

    // Headers while the window has room and the next file is hashed.
    auto send_headers = [&]() -> Status {
        while (in_window() < STREAM_WINDOW && headers_sent_ < STREAM_FILE_LIMIT) {
            File* file = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (added_.empty() || !ready_for_header(*added_.front())) return {};
                file = added_.front();
                added_.pop_front();
                file->late_digest = !file->hashed || digest_after_data(*file);
            }
            changed_.notify_all();
            const SendRequest& request = file->request;
            // Cancelled before its header: the receiver never hears of it,
            // and the page, which stopped following it, hears nothing more.
            if (is_cancelled(handle_.state, request.id)) {
                file->ended = true;
                continue;
            }
            if (file->hash_error && !file->late_digest) {
                log_net("hash error: " + file->hash_error->text);
                end_file(*file, *file->hash_error);
                continue;
            }
            std::error_code ec;
            const std::uintmax_t length =
                request.folder ? 0 : std::filesystem::file_size(path_from_utf8(*request.path), ec);
            if (ec) {
                end_file(*file, fail(ec.message()));
                continue;
            }
            file->size = length;
            TransferHeader header;
            header.name = request.rel_path ? *request.rel_path : announced_name(path_from_utf8(*request.path));
            header.size = file->size;
            header.sha256 = file->late_digest ? std::string() : *file->digest;
            file->room.reset();
            header.session = request.session;
            header.count = request.count;
            header.total = request.total;
            header.folder = request.folder;
            file->index = next_index++;
            ++headers_sent_;
            TRY(write_frame(channel, writer, encode_header_message(write_header_json(header))));
            last_written = Clock::now();
            unanswered.push_back(file);
            if (!first_header_at) first_header_at = last_written;
            if (waiting_said && !answered) say_waiting(*file);
        }
        return {};
    };

    // The data of the next file asked for, then its end. Between pieces the
    // answers are read and further headers go out, so the receiver never
    // waits for the next file.
    auto send_data = [&](File& file) -> Status {
        auto opened = open_for_reading(path_from_utf8(*file.request.path));
        std::vector<std::uint8_t> piece(1 + CHUNK_SIZE);
        piece[0] = static_cast<std::uint8_t>(StreamType::data);
        const std::uint8_t abandon[] = {static_cast<std::uint8_t>(StreamType::abandon)};
        // A file whose digest follows its data is hashed as it is read, the
        // part the receiver already holds included.
        std::optional<DigestPipeline> digest;
        std::vector<std::uint8_t> hashed_bytes;
        if (file.late_digest) digest.emplace(file.size);
        const std::uint64_t skipped = file.late_digest ? 0 : file.offset;
        if (!opened || (skipped > 0 && !seek_to(opened->get(), skipped))) {
            end_file(file, opened ? fail("lecture impossible") : fail(opened.failure()));
            TRY(write_frame(channel, writer, abandon));
            unreceipted.push_back(&file);
            return {};
        }
        std::uint64_t read_so_far = skipped;
        while (read_so_far < file.offset) {
            if (is_cancelled(handle_.state, file.request.id)) {
                file.ended = true;
                TRY(write_frame(channel, writer, abandon));
                unreceipted.push_back(&file);
                return {};
            }
            hashed_bytes.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_SIZE, file.offset - read_so_far)));
            auto n = read_piece(opened->get(), hashed_bytes.data(), hashed_bytes.size());
            if (!n || *n == 0) {
                end_file(file, n ? fail("le fichier a raccourci pendant l'envoi") : fail(n.failure()));
                TRY(write_frame(channel, writer, abandon));
                unreceipted.push_back(&file);
                return {};
            }
            hashed_bytes.resize(*n);
            read_so_far += *n;
            digest->feed(hashed_bytes);
        }
        std::uint64_t sent = file.offset;
        ProgressPacer pacer(file.offset, file.size);
        while (sent < file.size) {
            if (is_cancelled(handle_.state, file.request.id)) {
                // Its partial stays on the other side; nothing more is said here.
                file.ended = true;
                TRY(write_frame(channel, writer, abandon));
                unreceipted.push_back(&file);
                return {};
            }
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_SIZE, file.size - sent));
            auto n = read_piece(opened->get(), piece.data() + 1, want);
            if (!n || *n == 0) {
                // Shorter than its header said: the receiver keeps what came.
                end_file(file, n ? fail("le fichier a raccourci pendant l'envoi") : fail(n.failure()));
                TRY(write_frame(channel, writer, abandon));
                unreceipted.push_back(&file);
                return {};
            }
            send_rate_limiter().acquire(*n + STREAM_FRAME_OVERHEAD);
            TRY(write_frame(channel, writer, std::span<const std::uint8_t>(piece.data(), 1 + *n)));
            if (digest) {
                // The frame itself goes to the hash, past its type byte; an
                // empty buffer comes back to read the next piece into.
                piece.resize(1 + *n);
                digest->feed(piece, 1);
                piece.resize(1 + CHUNK_SIZE);
                piece[0] = static_cast<std::uint8_t>(StreamType::data);
            }
            sent += *n;
            pacer.on_bytes(handle_, file.request.id, sent);
            TRY(take_messages());
            if (refused) return {};
            TRY(send_headers());
        }
        if (digest) file.digest = digest->finish_hex();
        TRY(write_frame(
            channel, writer,
            encode_end_message(file.late_digest ? digest_bytes(*file.digest) : std::vector<std::uint8_t>())));
        last_written = Clock::now();
        unreceipted.push_back(&file);
        return {};
    };

    auto run_connection = [&]() -> Status {
        for (;;) {
            TRY(take_messages());
            if (refused) return {};
            TRY(send_headers());
            if (!to_send.empty()) {
                sending = to_send.front();
                to_send.pop_front();
                TRY(send_data(*sending));
                sending = nullptr;
                continue;
            }
            if (!answered && !waiting_said && first_header_at &&
                Clock::now() - *first_header_at >= WAITING_SHOWN_AFTER) {
                for (const File* f : unanswered) say_waiting(*f);
                waiting_said = true;
            }
            std::unique_lock lock(mutex_);
            if (in_window() == 0 && (added_.empty() || headers_sent_ >= STREAM_FILE_LIMIT)) return {};
            if (state.reader_done && state.inbox.empty()) {
                // Closed before a word about the first header: a refusal,
                // as a missing offset is in the earlier versions.
                if (state.closed && !answered && !unanswered.empty()) {
                    lock.unlock();
                    std::deque<File*> all(unanswered.begin(), unanswered.end());
                    unanswered.clear();
                    refused = true;
                    refuse_all(all, fail(ErrorCode::refused, OFFSET_MISSING_ERROR));
                    return {};
                }
                return fail(*state.reader_error);
            }
            // Nothing owed and nothing to send but a file still hashing.
            if (in_window() > 0 && Clock::now() - std::max(state.last_heard, last_written) > SEND_READ_TIMEOUT) {
                return fail(ErrorCode::timed_out, "le destinataire ne répond plus");
            }
            auto wake_at = Clock::now() + READER_POLL;
            if (!answered && !waiting_said && first_header_at)
                wake_at = std::min(wake_at, *first_header_at + WAITING_SHOWN_AFTER);
            changed_.wait_until(lock, wake_at, [&] {
                return !state.inbox.empty() || state.reader_done ||
                       (in_window() < STREAM_WINDOW && !added_.empty() && ready_for_header(*added_.front()));
            });
        }
    };

    Status ran = run_connection();
    {
        std::lock_guard lock(mutex_);
        state.reader_done = true;
    }
    socket.shutdown_both();
    reader_thread.join();
    if (!ran) {
        // In header order, back to the front of the line.
        std::deque<File*> back;
        for (File* f : unreceipted) back.push_back(f);
        if (sending) back.push_back(sending);
        for (File* f : to_send) back.push_back(f);
        for (File* f : unanswered) back.push_back(f);
        std::lock_guard lock(mutex_);
        for (auto it = back.rbegin(); it != back.rend(); ++it)
            if (!(*it)->ended) added_.push_front(*it);
        headers_sent_ = 0;
        return fail(ran.failure());
    }
    headers_sent_ = 0;
    return progressed;
}

void OutgoingStream::run(std::chrono::milliseconds linger) {
    const std::string receiver = host_ + ":" + std::to_string(port_);
    auto all_cancelled = [&] {
        std::lock_guard lock(mutex_);
        return std::all_of(added_.begin(), added_.end(),
                           [&](File* f) { return is_cancelled(handle_.state, f->request.id); });
    };
    if (!send_peer_gate().enter(receiver, all_cancelled)) {
        std::lock_guard lock(mutex_);
        over_ = true;
        return;
    }
    PeerPass pass(send_peer_gate(), receiver);
    hasher_ = std::thread([this] { hash_ahead(); });

    int failures_in_a_row = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (added_.empty()) {
                changed_.wait_for(lock, linger, [&] { return !added_.empty(); });
                if (added_.empty()) {
                    over_ = true;
                    break;
                }
            }
        }
        Result<bool> outcome = attempt();
        if (outcome) {
            if (*outcome) failures_in_a_row = 0;
            continue;
        }
        log_net("send attempt " + std::to_string(failures_in_a_row + 1) + " failed: " + outcome.error());
        const bool unproven = outcome.error_code() == ErrorCode::peer_key_changed;
        if (unproven || ++failures_in_a_row >= SEND_ATTEMPTS) {
            std::deque<File*> rest;
            {
                std::lock_guard lock(mutex_);
                rest.swap(added_);
            }
            for (File* file : rest)
                if (!file->ended && !is_cancelled(handle_.state, file->request.id)) end_file(*file, outcome.failure());
            failures_in_a_row = 0;
            continue;
        }
        std::this_thread::sleep_for(ATTEMPT_PAUSE);
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    hasher_.join();
}

namespace {

struct StreamRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<OutgoingStream>> open;
};

StreamRegistry& stream_registry() {
    // Never destroyed: detached workers may still finish at exit.
    static StreamRegistry* registry = new StreamRegistry();
    return *registry;
}

}  // namespace

void join_stream(const AppHandle& handle, SendRequest request, std::string host, std::uint16_t port) {
    // One stream per batch and receiver; a file without a batch has its own.
    const std::string key = host + ":" + std::to_string(port) + "|" + request.device_id + "|" +
                            (request.session ? "s" + *request.session : "f" + request.id);
    StreamRegistry& registry = stream_registry();
    std::lock_guard lock(registry.mutex);
    if (auto it = registry.open.find(key); it != registry.open.end() && it->second->add(request)) return;
    auto stream = std::make_shared<OutgoingStream>(handle, host, port);
    (void)stream->add(std::move(request));
    registry.open[key] = stream;
    worker_pool().run([stream, key] {
        stream->run(STREAM_LINGER);
        StreamRegistry& registry = stream_registry();
        std::lock_guard lock(registry.mutex);
        if (auto it = registry.open.find(key); it != registry.open.end() && it->second == stream)
            registry.open.erase(it);
    });
}

Status send_batch(const AppHandle& handle, std::vector<SendRequest> requests, const std::string& host,
                  std::uint16_t port, FileEnded ended) {
    if (requests.empty()) return {};
    std::optional<Error> refusal;
    std::optional<Error> first_failure;
    auto heard = [&](const SendRequest& request, const Status& outcome) {
        if (!outcome) {
            if (outcome.error_code() == ErrorCode::refused) {
                if (!refusal) refusal = outcome.failure();
            } else if (!first_failure) {
                first_failure = outcome.failure();
            }
        }
        if (ended) ended(request, outcome);
    };
    if (sends_as_stream(handle, requests.front())) {
        for (SendRequest& r : requests) forget_cancellation(handle.state, r.id);
        OutgoingStream stream(handle, host, port, heard);
        for (SendRequest& r : requests) (void)stream.add(std::move(r));
        stream.run(std::chrono::milliseconds(0));
    } else {
        for (SendRequest& r : requests) {
            // Only a stream carries an empty folder.
            if (r.folder) continue;
            const SendRequest copy = r;
            Status sent = send_file_worker(handle, std::move(r), host, port);
            heard(copy, sent);
            if (!sent) break;
        }
    }
    if (refusal) return *refusal;
    if (first_failure) return *first_failure;
    return {};
}

}  // namespace ondira
