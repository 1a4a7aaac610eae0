#include "transfer/receive/receiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "platform/worker_pool.h"
#include "store/settings.h"
#include "store/stats.h"
#include "store/store_file.h"
#include "transfer/receive/acceptance_decisions.h"
#include "transfer/questions/prompt.h"
#include "transfer/progress/cancel_hooks.h"
#include "transfer/channel/header_limits.h"
#include "transfer/pairing/offer.h"
#include "transfer/pairing/protocol.h"
#include "transfer/receive/partials.h"
#include "store/device_registry.h"
#include "transfer/trust/peer_trust.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/channel/deadline_reader.h"
#include "transfer/receive/destination.h"
#include "transfer/disk/digest_pipeline.h"
#include "transfer/disk/file_handle.h"
#include "transfer/progress/progress.h"
#include "transfer/questions/watch.h"
#include "transfer/receive/folder.h"
#include "transfer/channel/header.h"
#include "transfer/disk/write_back.h"

namespace ondira {

namespace {

// The untrimmed text is used: only an all-blank choice falls back.
std::filesystem::path receive_folder_of(const AppState& state) {
    std::optional<std::string> chosen = state.receive_folder->snapshot();
    if (chosen && !trim_space(*chosen).empty()) return *chosen;
    return default_receive_folder();
}

enum class Decision { Accept, Refuse, SenderGone, Busy };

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

// Asks at most once per peer and session while the acceptance covers the
// batch's files (acceptance_budget.h); the lock on the remembered answers is
// never held while the question is on screen, so two connections of one
// session arriving together cannot both ask: the second finds the peer's
// question slot taken. A remembered refusal (or a cancellation by this
// user, which is one) stands even when automatic acceptance is on. A
// question left unanswered is a refusal for this connection only: nobody
// said no to the batch.
// Automatic acceptance covers a paired device's proven key when the user
// chose so, and never a device that passes itself off as a paired one.
// Pairing with the sender, when the question offers it, accepts the batch
// and starts the pairing beside the transfer.
Decision decide_acceptance(const AppHandle& handle, const Socket& socket, const std::string& peer,
                           const TransferHeader& header, const ReceiverLimits& limits,
                           QuestionSlots& questions, const PeerIdentity& identity, const PeerTrust& trust) {
    std::optional<std::string> key;
    Coverage known = Coverage::Unknown;
    if (header.session) {
        key = batch_key(peer, *header.session, identity, trust);
        known = cover_file(*handle.state.accept_decisions, *key, header, std::chrono::steady_clock::now(),
                           limits.acceptance_lapse);
    }
    if (known == Coverage::Refused) return Decision::Refuse;
    const bool automatic = trust.trust == TRUST_TRUSTED ? handle.state.auto_accept->snapshot() ||
                                                              handle.state.auto_accept_trusted->snapshot()
                           : trust.trust == TRUST_WARNING ? false
                                                          : handle.state.auto_accept->snapshot();
    if (automatic || known == Coverage::Accepted) return Decision::Accept;
    QuestionSlots::Held slot = questions.take(peer);
    if (!slot) return Decision::Busy;
    AcceptQuestion question = build_accept_question(peer, header.name, header.size, header.count, header.total);
    apply_trust(question, trust);
    question.pair_device_id = pairing_offer(identity, trust, peer, handle.state);
    const std::string pair_with = question.pair_device_id;
    Answer answer = ask_while_connected(handle, socket, std::move(question), limits.question_timeout);
    slot.release();
    if (answer == Answer::Withdrawn) return Decision::SenderGone;
    if (answer == Answer::TimedOut) return Decision::Refuse;
    const bool accepted = answer == Answer::Accepted || answer == Answer::AcceptedAndPair;
    if (answer == Answer::AcceptedAndPair && !pair_with.empty() && identity.static_key &&
        !start_pairing_with_sender(handle, pair_with, *identity.static_key, limits.pairing_port)) {
        log_net("pairing with " + peer + " not started: another one runs");
    }
    if (key) {
        if (accepted) {
            remember_acceptance(*handle.state.accept_decisions, peer, *key, header,
                                std::chrono::steady_clock::now());
        } else {
            remember_decision(*handle.state.accept_decisions, peer, *key, false);
        }
    }
    return accepted ? Decision::Accept : Decision::Refuse;
}

// Holds the names (destination and partial) a reception has reserved until
// released or destroyed, so every way out of the handler gives them back.
class Reservation {
public:
    Reservation(Locked<std::set<std::string>>& paths, std::string digest_text)
        : paths_(paths), digest_text_(std::move(digest_text)) {}
    ~Reservation() { release(); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    // Chooses a free name from candidate and holds it.
    std::filesystem::path take(const std::filesystem::path& candidate) {
        held_.push_back(choose_destination(paths_, candidate, digest_text_));
        return held_.back();
    }
    void release() {
        for (const auto& destination : held_) release_destination(paths_, destination, digest_text_);
        held_.clear();
    }

private:
    Locked<std::set<std::string>>& paths_;
    std::string digest_text_;
    std::vector<std::filesystem::path> held_;
};

// Holds the partial file's path in reserved_paths: two receptions of the
// same content at once would otherwise write into one partial.
class PartialClaim {
public:
    PartialClaim(Locked<std::set<std::string>>& paths, std::filesystem::path partial)
        : paths_(paths), partial_(std::move(partial)) {
        held_ = paths_.with([&](std::set<std::string>& reserved) { return reserved.insert(partial_.native()).second; });
    }
    ~PartialClaim() {
        if (held_) paths_.with([&](std::set<std::string>& reserved) { reserved.erase(partial_.native()); });
    }
    PartialClaim(const PartialClaim&) = delete;
    PartialClaim& operator=(const PartialClaim&) = delete;
    explicit operator bool() const { return held_; }

private:
    Locked<std::set<std::string>>& paths_;
    std::filesystem::path partial_;
    bool held_ = false;
};

struct Failure {
    std::string text;
    bool delete_partial = false;
    bool cancelled_here = false;
};

struct Reception {
    const AppHandle& handle;
    SecureChannel& channel;
    ByteReader& reader;
    DeadlineReader& socket_reader;
    const ReceiverLimits& limits;
    const TransferHeader& header;
    const FolderHandle& partials;
    const std::string& partial_name;
    bool existing_partial;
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
    auto file = open_partial_at(r.partials.fd(), r.partial_name, !r.existing_partial);
    if (!file) return keep(file.error());
    std::FILE* f = file->get();

    // A partial longer than the announced size would otherwise be renamed
    // into place with its trailing bytes after a digest over its head only.
    auto length = file_length(f);
    if (!length) return keep(length.error());
    if (*length > r.header.size) {
        if (Status s = truncate_to(f, r.header.size); !s) return keep(s.error());
    }

    DigestPipeline digest(r.header.size);
    std::vector<std::uint8_t> buffer;
    if (r.offset > 0) {
        if (auto failed = digest_existing(f, r.offset, digest, buffer)) return failed;
    }

    std::uint64_t received = r.offset;
    ProgressPacer pacer(r.offset, r.header.size);
    // Counted from here: re-reading a long partial is this side's time.
    r.socket_reader.require_throughput(ThroughputWindow(std::chrono::steady_clock::now(),
                                                        r.limits.throughput_window,
                                                        r.limits.throughput_minimum));
    WriteBack write_back(::fileno(f), r.offset);
    while (received < r.header.size) {
        if (is_cancelled(r.handle.state, r.id)) return Failure{RECEIVER_CANCELLED_ERROR, true, true};
        auto got = read_frame(r.channel, r.reader, buffer);
        // A cancellation shuts the socket down under the read.
        if ((!got || *got == FrameRead::EndOfStream) && is_cancelled(r.handle.state, r.id)) {
            return Failure{RECEIVER_CANCELLED_ERROR, true, true};
        }
        if (!got) return keep(got.error());
        if (*got == FrameRead::EndOfStream) return keep(SENDER_INTERRUPTED_ERROR);
        // Bytes past the announced size are not part of the announced file:
        // storing them would leave a completed file of another size.
        std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer.size(), r.header.size - received));
        if (Status s = write_piece(f, buffer.data(), take); !s) return keep(s.error());
        write_back.wrote(take);
        buffer.resize(take);
        digest.feed(buffer);
        received += take;
        pacer.on_bytes(r.handle, r.id, received);
    }

    // Waits for the early flush under way while the digest catches up.
    const Status written_back = write_back.finish();
    if (!r.header.sha256.empty() && digest.finish_hex() != r.header.sha256) {
        return Failure{INTEGRITY_ERROR, true};
    }
    if (!written_back) return keep(written_back.error());
    // "Completed" promises the bytes survive a power cut that follows it.
    if (Status s = sync_file(f); !s) return keep(s.error());
    if (Status s = close_file(*file); !s) return keep(s.error());
    return std::nullopt;
}

// Connection slots per peer address.
using PeerSlots = Locked<std::map<std::string, std::size_t>>;

bool take_peer_slot(PeerSlots& slots, const std::string& peer, std::size_t limit) {
    return slots.with([&](std::map<std::string, std::size_t>& held) {
        std::size_t& n = held[peer];
        if (n >= limit) {
            if (n == 0) held.erase(peer);
            return false;
        }
        ++n;
        return true;
    });
}

void give_peer_slot(PeerSlots& slots, const std::string& peer) {
    slots.with([&](std::map<std::string, std::size_t>& held) {
        auto it = held.find(peer);
        if (it != held.end() && --it->second == 0) held.erase(it);
    });
}

// The responder's side of a pairing the sender asked for instead of a file.
Status serve_pairing(const AppHandle& handle, Socket& socket, SecureChannel& channel, ByteReader& reader,
                     DeadlineReader& deadline, const std::string& peer, const PairingClaim& request) {
    const PairingClaim self{handle.state.device_id->snapshot(), announced_device_name(load_settings())};
    PairingSide side{handle, socket, reader, self, peer};
    side.deadline = &deadline;
    auto paired = pair_as_responder(channel, side, request);
    if (!paired) return fail(paired.error());
    if (auto stored = remember_paired_device(*paired, now_ms_since_epoch()); !stored) return stored.failure();
    log_net("paired with " + peer);
    // The page marks paired devices in its list; it learns of this one now.
    emit_devices_changed(handle);
    return {};
}

}  // namespace

Status handle_connection(const AppHandle& handle, Socket socket,
                         std::chrono::milliseconds opening_deadline) {
    ReceiverLimits limits;
    limits.opening_deadline = opening_deadline;
    QuestionSlots questions(limits.open_questions);
    return handle_connection_with_limits(handle, std::move(socket), limits, questions);
}

namespace {

// The connection stays open when this returns: the listener gives its slots
// back before closing it (see serve_listener_with_limits).
Status serve_connection(const AppHandle& handle, Socket& socket, const ReceiverLimits& limits,
                        QuestionSlots& questions) {
    const AppState& state = handle.state;
    (void)socket.set_read_timeout(RECEIVE_READ_TIMEOUT);
    const std::string peer = socket.peer_ip();

    DeadlineReader opening(socket, std::chrono::steady_clock::now() + limits.opening_deadline,
                           RECEIVE_READ_TIMEOUT);
    const std::shared_ptr<const DeviceKeyPair> own_key = state.device_key->snapshot();
    auto channel = accept_receiver_channel(socket, own_key.get(), opening);
    if (!channel) return fail(channel.error());
    BufferedReader reader(opening);

    std::vector<std::uint8_t> frame;
    auto got = read_frame(*channel, reader, frame);
    if (!got) return fail(got.error());
    if (*got == FrameRead::EndOfStream) return fail(HEADER_MISSING_ERROR);
    if (auto request = read_pairing_request(
            std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()))) {
        if (!*request) return fail(request->error());
        // One question per peer address at a time, pairing or transfer: a
        // peer cannot stack code questions on the screen.
        QuestionSlots::Held slot = questions.take(peer);
        if (!slot) return fail(QUESTION_BUSY_ERROR);
        // The exchange up to the code is still the opening: its deadline
        // stands until the code is shown.
        return serve_pairing(handle, socket, *channel, reader, opening, peer, **request);
    }
    opening.lift();
    auto parsed = read_header_json(
        std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
    if (!parsed) return fail(parsed.error());
    const TransferHeader header = std::move(*parsed);
    std::vector<std::uint8_t>().swap(frame);
    // Before anyone is asked: the digest names the partial file, and the
    // name is shown in the question and becomes folders on disk.
    if (Status s = check_header_digest(header.sha256); !s) return s;
    if (Status s = check_header_name(header.name); !s) return s;

    const PeerTrust trust = classify_peer(channel->peer, peer, state);
    if (trust.trust == TRUST_TRUSTED) touch_trusted_device(trust.trusted_id, now_ms_since_epoch());
    switch (decide_acceptance(handle, socket, peer, header, limits, questions, channel->peer, trust)) {
        case Decision::Refuse: return {};
        case Decision::SenderGone: return fail(SENDER_GONE_ERROR);
        case Decision::Busy: return fail(QUESTION_BUSY_ERROR);
        case Decision::Accept: break;
    }
    // Accepted just as the sender gave up waiting: place nothing for it.
    if (peer_has_gone(socket)) return fail(SENDER_GONE_ERROR);

    const std::filesystem::path root = receive_folder_of(state);
    const std::filesystem::path relative = sanitize_relative_path(header.name);
    // A folder that cannot be made or entered fails like a partial file that
    // cannot be opened: after the notice, so the page hears of it.
    auto folder = open_receive_subfolder(*state.reserved_paths, root, relative.parent_path());
    auto partials = folder ? open_partial_folder(root) : Result<FolderHandle>(fail(folder.error()));

    Reservation reservation(*state.reserved_paths, header.sha256);
    const std::filesystem::path candidate = root / relative;
    const std::filesystem::path destination = reservation.take(candidate);
    const std::string id = new_uuid_v4();

    // A file with a digest resumes from the partial of that very content;
    // one without is received into a partial of its own.
    const std::optional<std::string> resumable = resumable_partial_name(header.sha256, header.size);
    const std::string partial_name = resumable ? *resumable : private_partial_name(id);
    PartialClaim claim(*state.reserved_paths, root / PARTIAL_FOLDER / partial_name);
    if (!claim) return fail(PARTIAL_BUSY_ERROR);

    std::optional<std::uint64_t> existing;
    if (partials && resumable) {
        existing = partial_length(*partials, partial_name);
        if (!existing && header.size > 0) {
            const std::string old_name = partial_path(destination, header.sha256).filename().native();
            if (adopt_old_partial(*folder, old_name, *partials, partial_name)) {
                existing = partial_length(*partials, partial_name);
            }
        }
    }
    const std::uint64_t offset = existing ? std::min(header.size, *existing) : 0;

    // Refused at once, before the sender streams into a disk that cannot
    // hold the file; nothing is created for it.
    if (partials) {
        auto room = free_bytes(*partials);
        if (room && *room < header.size - offset) {
            log_net("receive error: " + std::string(NO_ROOM_ERROR) + " (« " + shown_name(header.name) +
                    " », " + std::to_string(header.size - offset) + " octets nécessaires, " +
                    std::to_string(*room) + " disponibles)");
            emit_incoming(handle, IncomingTransfer{id, header.name, header.size, peer, destination.native(),
                                                   header.session, header.count});
            emit_progress(handle, id, STATUS_FAILED, 0, 0);
            return {};
        }
    }

    if (Status s = write_offset(*channel, socket, offset); !s) return s;

    CancelHook cancel_hook(id, socket);
    emit_incoming(handle, IncomingTransfer{id, header.name, header.size, peer, destination.native(),
                                           header.session, header.count});

    std::optional<Failure> failure;
    if (!folder) {
        failure = keep(folder.error());
    } else if (!partials) {
        failure = keep(partials.error());
    } else {
        failure = receive_into_partial(Reception{handle, *channel, reader, opening, limits, header, *partials,
                                                 partial_name, existing.has_value(), offset, id});
    }
    forget_cancellation(state, id);

    if (!failure) {
        auto placed = move_into_place(*partials, partial_name, *folder, destination.filename().native(),
                                      [&] { return reservation.take(candidate).filename().native(); });
        reservation.release();
        if (!placed) {
            emit_progress(handle, id, STATUS_FAILED, 0, 0);
            return fail(placed.error());
        }
        if (*placed != destination.filename().native()) {
            // Something outside took the announced name meanwhile: the page
            // hears, under the same id, the name the file really has.
            emit_incoming(handle, IncomingTransfer{id, (relative.parent_path() / *placed).generic_string(), header.size,
                                                   peer, (destination.parent_path() / *placed).native(),
                                                   header.session, header.count});
        }
        record_stats(header.size, 0);
        emit_progress(handle, id, STATUS_COMPLETED, 100, 0);
        return {};
    }
    if (partials) {
        // A partial nobody can resume (no digest), or one this reception
        // made without a byte in it, is of no use to anyone.
        const auto left = partial_length(*partials, partial_name);
        if (failure->delete_partial || !resumable || (!existing && left == std::uint64_t{0})) {
            ::unlinkat(partials->fd(), partial_name.c_str(), 0);
        }
    }
    // Cancelling here is this user's refusal of the batch: the sender's
    // retries and its other files are refused without a question.
    if (failure->cancelled_here && header.session) {
        remember_decision(*state.accept_decisions, peer, batch_key(peer, *header.session, channel->peer, trust),
                          false);
    }
    reservation.release();
    emit_progress(handle, id, STATUS_FAILED, 0, 0);
    return fail(failure->text);
}

}  // namespace

Status handle_connection_with_limits(const AppHandle& handle, Socket socket,
                                     const ReceiverLimits& limits, QuestionSlots& questions) {
    return serve_connection(handle, socket, limits, questions);
}

void serve_listener(AppHandle handle, Socket listener, std::shared_ptr<std::atomic<bool>> stop) {
    serve_listener_with_limits(std::move(handle), std::move(listener), std::move(stop), ReceiverLimits{});
}

void serve_listener_with_limits(AppHandle handle, Socket listener,
                                std::shared_ptr<std::atomic<bool>> stop, ReceiverLimits limits) {
    auto& active = *handle.state.active_connections;
    auto peer_slots = std::make_shared<PeerSlots>();
    auto questions = std::make_shared<QuestionSlots>(limits.open_questions);
    for (;;) {
        auto accepted = accept_connection(listener);
        if (stop && stop->load()) return;
        if (!accepted) {
            // Out of descriptors and the like: wait a moment instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (active.load() >= limits.connections) continue;  // the socket closes here
        std::string peer = accepted->peer_ip();
        if (!take_peer_slot(*peer_slots, peer, limits.connections_per_peer)) continue;
        active.fetch_add(1);
        try {
            // Shared only to fit a copyable job: one worker ever takes it.
            auto socket = std::make_shared<Socket>(std::move(*accepted));
            worker_pool().run([handle, socket, peer_slots, questions, peer, limits] {
                Status served = serve_connection(handle, *socket, limits, *questions);
                // The slots go back before the close: a sender that waits for
                // it opens its next connection at once, and must not find
                // this one still counted against its address.
                give_peer_slot(*peer_slots, peer);
                handle.state.active_connections->fetch_sub(1);
                *socket = Socket{};
                if (!served) log_net("receive error: " + served.error());
            });
        } catch (const std::system_error&) {
            give_peer_slot(*peer_slots, peer);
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
