#include "transfer/receiver.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/environment.h"
#include "platform/random.h"
#include "store/stats.h"
#include "store/store_file.h"
#include "transfer/accept_prompt.h"
#include "transfer/channel.h"
#include "transfer/destination.h"
#include "transfer/digest_pipeline.h"
#include "transfer/file_handle.h"
#include "transfer/progress.h"
#include "transfer/session.h"

namespace ondira {

namespace {

// The untrimmed text is used: only an all-blank choice falls back.
std::filesystem::path receive_folder_of(const AppState& state) {
    std::optional<std::string> chosen = state.receive_folder->snapshot();
    if (chosen && !trim_space(*chosen).empty()) return *chosen;
    return default_receive_folder();
}

// Asks at most once per peer and session; the lock on the remembered answers
// is never held while the question is on screen, so two connections of one
// session arriving together may both ask.
bool decide_acceptance(const AppHandle& handle, const std::string& peer,
                       const TransferHeader& header) {
    if (handle.state.auto_accept->snapshot()) return true;
    if (!header.session) return ask_accept(handle, peer, header.name, header.size, header.count);
    const std::string key = peer + ":" + *header.session;
    std::optional<bool> known = handle.state.accept_decisions->with(
        [&](std::map<std::string, bool>& decisions) -> std::optional<bool> {
            auto it = decisions.find(key);
            if (it == decisions.end()) return std::nullopt;
            return it->second;
        });
    if (known) return *known;
    bool accepted = ask_accept(handle, peer, header.name, header.size, header.count);
    handle.state.accept_decisions->with(
        [&](std::map<std::string, bool>& decisions) { decisions[key] = accepted; });
    return accepted;
}

// Holds a destination in reserved_paths until released or destroyed, so
// every way out of the handler gives the name back.
class Reservation {
public:
    Reservation(Locked<std::set<std::string>>& paths, std::filesystem::path destination)
        : paths_(paths), destination_(std::move(destination)) {}
    ~Reservation() { release(); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    void release() {
        if (held_) release_destination(paths_, destination_);
        held_ = false;
    }

private:
    Locked<std::set<std::string>>& paths_;
    std::filesystem::path destination_;
    bool held_ = true;
};

struct Failure {
    std::string text;
    bool delete_partial = false;
};

struct Reception {
    const AppHandle& handle;
    SecureChannel& channel;
    ByteReader& reader;
    const TransferHeader& header;
    const std::filesystem::path& partial;
    std::uint64_t offset;
    const std::string& id;
};

Failure keep(std::string text) { return Failure{std::move(text), false}; }

// Feeds the first `offset` bytes already on disk to the digest, stopping
// early if the file turns out shorter.
std::optional<Failure> digest_existing(std::FILE* f, std::uint64_t offset, DigestPipeline& digest,
                                       std::vector<std::uint8_t>& piece) {
    if (Status s = seek_to(f, 0); !s) return keep(s.error());
    std::uint64_t left = offset;
    while (left > 0) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK_SIZE)));
        auto n = read_piece(f, piece.data(), piece.size());
        if (!n) return keep(n.error());
        if (*n == 0) break;
        piece.resize(*n);
        digest.feed(piece);
        left -= *n;
    }
    if (Status s = seek_to(f, offset); !s) return keep(s.error());
    return std::nullopt;
}

// From opening the partial file to its verification; nothing means the
// partial now holds exactly the announced file and is closed.
std::optional<Failure> receive_into_partial(const Reception& r) {
    auto file = open_for_update(r.partial);
    if (!file) return keep(file.error());
    std::FILE* f = file->get();

    // A partial longer than the announced size would otherwise be renamed
    // into place with its trailing bytes after a digest over its head only.
    auto length = file_length(f);
    if (!length) return keep(length.error());
    if (*length > r.header.size) {
        if (Status s = truncate_to(f, r.header.size); !s) return keep(s.error());
    }

    DigestPipeline digest;
    std::vector<std::uint8_t> buffer;
    if (r.offset > 0) {
        if (auto failed = digest_existing(f, r.offset, digest, buffer)) return failed;
    }

    std::uint64_t received = r.offset;
    ProgressPacer pacer(r.offset, r.header.size);
    while (received < r.header.size) {
        if (is_cancelled(r.handle.state, r.id)) return Failure{RECEIVER_CANCELLED_ERROR, true};
        auto got = read_frame(r.channel, r.reader, buffer);
        if (!got) return keep(got.error());
        if (*got == FrameRead::EndOfStream) return keep(SENDER_INTERRUPTED_ERROR);
        // Bytes past the announced size are not part of the announced file:
        // storing them would leave a completed file of another size.
        std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer.size(), r.header.size - received));
        if (Status s = write_piece(f, buffer.data(), take); !s) return keep(s.error());
        buffer.resize(take);
        digest.feed(buffer);
        received += take;
        pacer.on_bytes(r.handle, r.id, received);
    }

    if (!r.header.sha256.empty() && digest.finish_hex() != r.header.sha256) {
        return Failure{INTEGRITY_ERROR, true};
    }
    if (Status s = close_file(*file); !s) return keep(s.error());
    return std::nullopt;
}

}  // namespace

Status handle_connection(const AppHandle& handle, Socket socket) {
    const AppState& state = handle.state;
    (void)socket.set_read_timeout(RECEIVE_READ_TIMEOUT);
    const std::string peer = socket.peer_ip();

    auto channel = establish_channel(socket, ChannelRole::Receiver);
    if (!channel) return fail(channel.error());
    SocketReader socket_reader(socket);
    BufferedReader reader(socket_reader);

    std::vector<std::uint8_t> frame;
    auto got = read_frame(*channel, reader, frame);
    if (!got) return fail(got.error());
    if (*got == FrameRead::EndOfStream) return fail(HEADER_MISSING_ERROR);
    auto parsed = read_header_json(
        std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
    if (!parsed) return fail(parsed.error());
    const TransferHeader header = std::move(*parsed);
    // The digest text becomes part of the partial file's name.
    if (!is_hex_text(header.sha256)) return fail(DIGEST_TEXT_ERROR);
    std::vector<std::uint8_t>().swap(frame);

    if (!decide_acceptance(handle, peer, header)) return {};

    std::error_code ec;
    const std::filesystem::path folder = receive_folder_of(state);
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path candidate = folder / sanitize_relative_path(header.name);
    std::filesystem::create_directories(candidate.parent_path(), ec);

    const std::filesystem::path destination = choose_destination(*state.reserved_paths, candidate);
    Reservation reservation(*state.reserved_paths, destination);
    const std::filesystem::path partial = partial_path(destination, header.sha256);

    std::uint64_t offset = 0;
    if (auto st = std::filesystem::status(partial, ec); !ec && std::filesystem::exists(st)) {
        std::uintmax_t length = std::filesystem::file_size(partial, ec);
        if (!ec) offset = std::min<std::uint64_t>(header.size, length);
    }

    if (Status s = write_offset(*channel, socket, offset); !s) return s;

    const std::string id = new_uuid_v4();
    emit_incoming(handle, IncomingTransfer{id, header.name, header.size, peer, destination.native()});

    auto failure = receive_into_partial(Reception{handle, *channel, reader, header, partial, offset, id});
    forget_cancellation(state, id);

    if (!failure) {
        std::filesystem::rename(partial, destination, ec);
        reservation.release();
        if (ec) {
            emit_progress(handle, id, STATUS_FAILED, 0, 0);
            return fail(os_error_text(ec.value()));
        }
        record_stats(header.size, 0);
        emit_progress(handle, id, STATUS_COMPLETED, 100, 0);
        return {};
    }
    if (failure->delete_partial) std::filesystem::remove(partial, ec);
    reservation.release();
    emit_progress(handle, id, STATUS_FAILED, 0, 0);
    return fail(failure->text);
}

void serve_listener(AppHandle handle, Socket listener, std::shared_ptr<std::atomic<bool>> stop) {
    auto& active = *handle.state.active_connections;
    for (;;) {
        auto accepted = accept_connection(listener);
        if (stop && stop->load()) return;
        if (!accepted) {
            // Out of descriptors and the like: wait a moment instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (active.load() >= CONNECTION_LIMIT) continue;  // the socket closes here
        active.fetch_add(1);
        try {
            std::thread([handle, socket = std::move(*accepted)]() mutable {
                Status served = handle_connection(handle, std::move(socket));
                if (!served) log_net("receive error: " + served.error());
                handle.state.active_connections->fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            active.fetch_sub(1);  // the connection closes unserved
        }
    }
}

void run_listener(AppHandle handle, std::uint16_t port) {
    auto listener = listen_tcp("0.0.0.0", port, LISTEN_BACKLOG);
    if (!listener) {
        log_net("cannot bind port " + std::to_string(port) + ": " + listener.error());
        return;
    }
    serve_listener(std::move(handle), std::move(*listener));
}

}  // namespace ondira
