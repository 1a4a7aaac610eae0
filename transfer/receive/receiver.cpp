#include "transfer/receive/receiver.h"

#include <vector>

#include "store/trusted_devices.h"
#include "transfer/progress/cancel_hooks.h"
#include "transfer/progress/progress.h"
#include "transfer/questions/watch.h"
#include "transfer/receive/connection_steps.h"

namespace ondira {

Status serve_connection(const AppHandle& handle, Socket& socket, const ReceiverLimits& limits,
                        QuestionSlots& questions) {
    (void)socket.set_read_timeout(RECEIVE_READ_TIMEOUT);
    // The handshake's replies, the offset, a stop notice and a pairing's
    // words are small, but a peer that never reads must not hold a blocking
    // write (and this connection's slot) for ever. A stream's writes are
    // held to the same limit as a deadline for progress (stream.cpp).
    (void)socket.set_write_timeout(limits.write_stall);
    Connection connection(handle, socket, limits, questions);
    if (TRY(open_channel(connection)) == Opening::Silent) return {};
    if (connection.channel.peer.version == 3) return serve_stream(connection);
    FirstFrame first = TRY(read_first_frame(connection));
    if (first.pairing) {
        // One question per peer address at a time, pairing or transfer: a
        // peer cannot stack code questions on the screen.
        QuestionSlots::Held slot = questions.take(connection.peer);
        if (!slot) return fail(QUESTION_BUSY_ERROR);
        // The exchange up to the code is still the opening: its deadline
        // stands until the code is shown.
        return serve_pairing(connection, *first.pairing);
    }
    connection.opening.lift();
    auto checked = check_header(first.header);
    if (!checked) {
        tell_sender(connection, StopNotice{checked.error_code()}, /*after_offset=*/false);
        return fail(checked.failure());
    }
    const TransferHeader header = std::move(*checked);
    std::vector<std::uint8_t>().swap(first.header);

    const PeerTrust trust = classify_peer(connection.channel.peer, connection.peer, handle.state);
    if (trust.trust == TRUST_TRUSTED) touch_trusted_device(trust.trusted_id, now_ms_since_epoch());
    std::optional<Unkept> unkept;
    auto verdict = decide(connection, header, trust, unkept);
    if (!verdict) {
        // Not an answer (the peer's question slot is taken): the sender may
        // try again. A sender that left hears nothing.
        if (verdict.error_code() == ErrorCode::unspecified) tell_sender(connection, StopNotice{}, false);
        return fail(verdict.failure());
    }
    if (*verdict == Verdict::Refused) return {};
    if (*verdict == Verdict::CannotKeep) {
        tell_sender(connection, unkept->notice, /*after_offset=*/false);
        return refuse_unkept(connection, header, unkept->error);
    }
    // Accepted just as the sender gave up waiting: place nothing for it.
    if (peer_has_gone(socket)) return fail(ErrorCode::network_lost, SENDER_GONE_ERROR);

    Placement placement = TRY(place(handle.state, header));
    if (auto unplaced = cannot_place(header, placement)) {
        tell_sender(connection, unplaced->notice, /*after_offset=*/false);
        announce(handle, connection.peer, header, placement);
        emit_failed(handle, placement.id, unplaced->error.code);
        return unplaced->error;
    }
    TRY(write_offset(connection.channel, socket, placement.offset));

    CancelHook cancel_hook(placement.id, socket);
    announce(handle, connection.peer, header, placement);
    Status received = receive(connection, header, placement);
    forget_cancellation(handle.state, placement.id);
    if (!received) return discard(connection, header, trust, placement, std::move(received).failure());
    TRY(finish(connection, header, placement));
    // From now on the acceptance counts a copy of this file as a new one.
    if (header.session)
        note_file_completed(*handle.state.accept_decisions,
                            batch_key(connection.peer, *header.session, connection.channel.peer, trust), header);
    return {};
}

Status handle_connection(const AppHandle& handle, Socket socket, std::chrono::milliseconds opening_deadline) {
    ReceiverLimits limits;
    limits.opening_deadline = opening_deadline;
    QuestionSlots questions(limits.open_questions);
    return handle_connection_with_limits(handle, std::move(socket), limits, questions);
}

Status handle_connection_with_limits(const AppHandle& handle, Socket socket, const ReceiverLimits& limits,
                                     QuestionSlots& questions) {
    return serve_connection(handle, socket, limits, questions);
}

}  // namespace ondira
