#include "transfer/send/sender.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "core/device_info.h"
#include "platform/diagnostics.h"
#include "platform/path_text.h"
#include "platform/utf8.h"
#include "platform/worker_pool.h"
#include "store/stats.h"
#include "store/trusted_devices.h"
#include "transfer/channel/header.h"
#include "transfer/channel/progress_writer.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/disk/file_handle.h"
#include "transfer/pairing/protocol.h"
#include "transfer/progress/progress.h"
#include "transfer/questions/prompt.h"
#include "transfer/send/peer_gate.h"
#include "transfer/send/speed_limit.h"
#include "transfer/send/stream_sender.h"

namespace ondira {

namespace {

// What a data frame adds to its plain bytes on the wire (length and tag):
// the limit counts what goes out, not only the file's share of it.
constexpr std::uint64_t FRAME_OVERHEAD = 4 + GCM_TAG_LEN;

enum class AttemptEnd { Delivered, CancelledWhileStreaming };

// What the receiver's notice says, as this side reports it: the French
// text for the lines and the headless output, the figures apart for
// messages built around them.
Error stop_failure(const StopNotice& notice) {
    std::string text;
    switch (notice.reason) {
        case ErrorCode::refused: text = "refusé par le destinataire"; break;
        case ErrorCode::no_space: text = "pas assez de place chez le destinataire"; break;
        case ErrorCode::folder_not_writable:
            text = "le destinataire ne peut pas écrire dans son dossier de réception";
            break;
        case ErrorCode::name_refused: text = "le destinataire refuse ce nom de fichier"; break;
        case ErrorCode::cancelled: text = "annulé par le destinataire"; break;
        case ErrorCode::digest_mismatch: text = "le fichier est arrivé altéré (empreinte différente)"; break;
        default: text = RECEIVER_STOPPED_ERROR; break;
    }
    Error error = fail(notice.reason, text);
    if (notice.reason == ErrorCode::no_space && notice.needed && notice.available) {
        error.detail =
            "il faut " + format_size_comma(*notice.needed) + ", " + format_size_comma(*notice.available) + " libres";
        error.text += " (" + error.detail + ")";
    }
    return error;
}

// The frame a receiver writes when it stops after the offset, read within
// `wait`; `otherwise` when none comes (it closed, or said nothing).
Error read_stop(SecureChannel& channel, Socket& socket, std::chrono::milliseconds wait, Error otherwise) {
    (void)socket.set_read_timeout(wait);
    SocketReader reader(socket);
    std::vector<std::uint8_t> plaintext;
    auto got = read_frame(channel, reader, plaintext);
    if (!got || *got == FrameRead::EndOfStream) return otherwise;
    auto notice = read_stop_json({reinterpret_cast<const char*>(plaintext.data()), plaintext.size()});
    return notice ? stop_failure(*notice) : otherwise;
}

// The receiver closes the connection once the file is verified, flushed and
// in place. Waiting for that keeps a sender from running ahead of a receiver
// that flushes every file: the next files' connections would otherwise find
// it still holding the earlier ones, and past its limit per address be
// refused and retried a second later. A receiver that could not keep the
// file (its digest, its disk) says so in a notice before closing; whatever
// else ends the wait (the close, stray bytes, an error, the time limit),
// every byte was sent, as before.
Result<AttemptEnd> await_receiver_close(SecureChannel& channel, Socket& socket) {
    (void)socket.set_read_timeout(RECEIVER_CLOSE_WAIT);
    SocketReader reader(socket);
    std::vector<std::uint8_t> plaintext;
    auto got = read_frame(channel, reader, plaintext);
    if (got && *got == FrameRead::Frame) {
        if (auto notice = read_stop_json({reinterpret_cast<const char*>(plaintext.data()), plaintext.size()}))
            return stop_failure(*notice);
    }
    return AttemptEnd::Delivered;
}

constexpr std::chrono::milliseconds STOP_READ_WAIT{2000};
constexpr char RECEIVER_CLOSED_ERROR[] = "le destinataire a fermé la connexion";

// Failures that another attempt cannot mend: the receiver's own answer (its
// user, its disk, its folder, its rules, the bytes it got) or a key the
// device cannot prove. A retry would ask its user again after a no, or
// meet the same answer; a file that is gone stays gone.
bool is_final(ErrorCode code) {
    switch (code) {
        case ErrorCode::refused:
        case ErrorCode::no_space:
        case ErrorCode::folder_not_writable:
        case ErrorCode::name_refused:
        case ErrorCode::cancelled:
        case ErrorCode::digest_mismatch:
        case ErrorCode::peer_key_changed:
        case ErrorCode::not_found:
        case ErrorCode::invalid_input: return true;
        default: return false;
    }
}

// One connection from connect to the last data frame.
Result<AttemptEnd> attempt_send(const AppHandle& handle, const SendRequest& request, const std::string& digest,
                                const std::string& host, std::uint16_t port) {
    auto file = open_for_reading(path_from_utf8(*request.path));
    if (!file) return fail(file.failure());
    auto size = file_length(file->get());
    if (!size) return fail(size.failure());

    TransferHeader header;
    header.name = request.rel_path ? *request.rel_path : announced_name(path_from_utf8(*request.path));
    header.size = *size;
    header.sha256 = digest;
    header.session = request.session;
    header.count = request.count;
    header.total = request.total;

    const std::shared_ptr<const DeviceKeyPair> own_key = handle.state.device_key->snapshot();
    // A paired device is held to the key it proved when pairing, whatever
    // its record says now.
    std::optional<PublicKey> expected = request.expected_peer_key;
    if (!expected && !request.device_id.empty()) {
        if (auto trusted = find_trusted_device(request.device_id)) expected = trusted->key;
    }
    // A device that cannot prove the expected key is not even contacted.
    if (expected && (!own_key || request.peer_protocol < 2))
        return fail(ErrorCode::peer_key_changed, PEER_UNPROVEN_ERROR);

    auto socket = connect_tcp(host, port, CONNECT_TIMEOUT);
    if (!socket) return fail(socket.failure());
    (void)socket->set_write_timeout(SEND_WRITE_TIMEOUT);
    (void)socket->set_read_timeout(SEND_READ_TIMEOUT);

    SenderChannelOptions options;
    options.own_key = own_key.get();
    options.peer_speaks_version2 = request.peer_protocol >= 2;
    options.expected_peer_key = expected;
    SocketReader handshake_reader(*socket);
    auto channel = open_sender_channel(*socket, options, handshake_reader);
    if (!channel) return fail(channel.failure());
    if (options.expected_peer_key) touch_trusted_device(request.device_id, now_ms_since_epoch());
    // From the header on, the write time-out is a deadline for progress: a
    // link that stops taking bytes ends the attempt within it, however the
    // frames are split into writes.
    ProgressWriter writer(*socket, SEND_WRITE_TIMEOUT);
    const std::string header_text = write_header_json(header);
    Status wrote =
        write_frame(*channel, writer, {reinterpret_cast<const std::uint8_t*>(header_text.data()), header_text.size()});
    if (!wrote) return fail(wrote.failure());
    // An answer that does not come at once is a person deciding: said so,
    // rather than a transfer that looks stuck at 0.
    if (!socket->readable_within(WAITING_SHOWN_AFTER)) emit_phase(handle, request.id, PHASE_WAITING);
    SocketReader reader(*socket);
    auto answer = read_receiver_answer(*channel, reader);
    if (!answer) return fail(answer.failure());
    if (auto* notice = std::get_if<StopNotice>(&*answer)) return stop_failure(*notice);
    const std::uint64_t* offset = &std::get<std::uint64_t>(*answer);

    const std::uint64_t start = std::min(*offset, header.size);
    if (start > 0) {
        if (Status s = seek_to(file->get(), start); !s) return fail(s.error());
    }
    if (*offset >= header.size) return await_receiver_close(*channel, *socket);

    std::vector<std::uint8_t> piece(CHUNK_SIZE);
    std::uint64_t sent = start;
    ProgressPacer pacer(start, header.size);
    for (;;) {
        if (is_cancelled(handle.state, request.id)) return AttemptEnd::CancelledWhileStreaming;
        auto n = read_piece(file->get(), piece.data(), piece.size());
        if (!n) return fail(n.failure());
        if (*n == 0) return await_receiver_close(*channel, *socket);
        // A receiver that stops mid-file says why before it closes: heard
        // at once, rather than after writing into a connection it no
        // longer reads.
        if (socket->readable_now()) {
            return read_stop(*channel, *socket, STOP_READ_WAIT, fail(ErrorCode::network_lost, RECEIVER_CLOSED_ERROR));
        }
        send_rate_limiter().acquire(*n + FRAME_OVERHEAD);
        if (Status s = write_frame(*channel, writer, {piece.data(), *n}); !s) {
            return read_stop(*channel, *socket, STOP_READ_WAIT, std::move(s).failure());
        }
        sent += *n;
        pacer.on_bytes(handle, request.id, sent);
    }
}

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path, const std::function<bool()>& cancelled,
                              const std::function<void(double)>& on_progress) {
    auto file = open_for_reading(path);
    if (!file) return fail(file.failure());
    const auto length = file_length(file->get());
    const std::uint64_t size = length ? *length : 0;
    std::uint64_t done = 0;
    auto last = std::chrono::steady_clock::now();
    Sha256 digest;
    std::vector<std::uint8_t> piece(CHUNK_SIZE);
    for (;;) {
        if (const auto now = std::chrono::steady_clock::now();
            on_progress && size > 0 && now - last >= PROGRESS_INTERVAL) {
            on_progress(std::min(100.0, progress_percent(done, size)));
            last = now;
        }
        if (cancelled()) return fail(ErrorCode::cancelled, "cancelled while hashing");
        auto n = read_piece(file->get(), piece.data(), piece.size());
        if (!n) return fail(n.failure());
        if (*n == 0) break;
        digest.update({piece.data(), *n});
        done += *n;
    }
    return digest.finish_hex();
}

std::string announced_name(const std::filesystem::path& path) {
    std::filesystem::path last = path.filename();
    if (last.empty()) return FALLBACK_SENT_NAME;
    return lossy_utf8(utf8_from_path(last));
}

Status send_file(const AppHandle& handle, SendRequest request, std::uint16_t port) {
    if (!request.path) return fail(MISSING_PATH_ERROR);
    std::optional<std::string> ip =
        handle.state.devices->with([&](const std::map<std::string, DeviceInfo>& devices) -> std::optional<std::string> {
            auto it = devices.find(request.device_id);
            if (it == devices.end()) return std::nullopt;
            request.peer_protocol = it->second.protocol;
            request.peer_streams = it->second.streams;
            return it->second.ip;
        });
    if (!ip) return fail(DEVICE_NOT_FOUND_ERROR);
    // An earlier cancellation of the same id must not stop this send.
    forget_cancellation(handle.state, request.id);
    // Toward a device that speaks streams the file joins its batch's stream.
    if (sends_as_stream(handle, request)) {
        join_stream(handle, std::move(request), std::move(*ip), port);
        return {};
    }
    // A thread that cannot be created is fatal to the process: the pool
    // throws as std::thread does and nothing catches it.
    worker_pool().run([handle, request = std::move(request), host = std::move(*ip), port]() mutable {
        (void)send_file_worker(std::move(handle), std::move(request), std::move(host), port);
    });
    return {};
}

Status send_file_worker(AppHandle handle, SendRequest request, std::string host, std::uint16_t port) {
    const std::filesystem::path path = path_from_utf8(*request.path);
    auto cancelled = [&] { return is_cancelled(handle.state, request.id); };
    // Cancelled before the first connection (while waiting for a place or
    // hashing): the peer is never contacted, and the page, which stopped
    // following this id when it cancelled, hears nothing more, as after a
    // cancellation while streaming. The place is taken before the hash, so
    // that the sends waiting behind it do not all read their files at once.
    const std::string receiver = host + ":" + std::to_string(port);
    if (!send_peer_gate().enter(receiver, cancelled)) return {};
    // Given back before the final event, so the next send is on its way
    // while the page hears of this one.
    std::optional<PeerPass> pass(std::in_place, send_peer_gate(), receiver);
    auto digest =
        hash_file(path, cancelled, [&](double percent) { emit_phase(handle, request.id, PHASE_HASHING, percent); });
    if (cancelled()) return {};
    if (!digest) {
        log_net("hash error: " + digest.error());
        pass.reset();
        emit_failed(handle, request.id, digest.error_code());
        return fail(digest.failure());
    }
    std::error_code ec;
    std::uintmax_t length = std::filesystem::file_size(path, ec);
    const std::uint64_t counted_size = ec ? 0 : length;

    Error last_error;
    for (int attempt = 1; attempt <= SEND_ATTEMPTS; ++attempt) {
        auto outcome = attempt_send(handle, request, *digest, host, port);
        if (outcome) {
            if (*outcome == AttemptEnd::CancelledWhileStreaming) return {};
            pass.reset();
            record_stats(0, counted_size);
            emit_progress(handle, request.id, STATUS_COMPLETED, 100, 0);
            return {};
        }
        last_error = outcome.failure();
        log_net("send attempt " + std::to_string(attempt) + " failed: " + outcome.error());
        if (is_final(last_error.code) || attempt == SEND_ATTEMPTS || is_cancelled(handle.state, request.id)) break;
        std::this_thread::sleep_for(ATTEMPT_PAUSE);
    }
    pass.reset();
    emit_failed(handle, request.id, last_error.code);
    return last_error;
}

}  // namespace ondira
