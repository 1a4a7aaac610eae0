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
    Connection connection(handle, socket, limits, questions);
    TRY(open_channel(connection));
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
    const TransferHeader header = TRY(check_header(first.header));
    std::vector<std::uint8_t>().swap(first.header);

    const PeerTrust trust = classify_peer(connection.channel.peer, connection.peer, handle.state);
    if (trust.trust == TRUST_TRUSTED) touch_trusted_device(trust.trusted_id, now_ms_since_epoch());
    if (TRY(decide(connection, header, trust)) == Verdict::Refused) return {};
    // Accepted just as the sender gave up waiting: place nothing for it.
    if (peer_has_gone(socket)) return fail(SENDER_GONE_ERROR);

    Placement placement = TRY(place(handle.state, header));
    if (!has_room(handle, connection.peer, header, placement)) return {};
    TRY(write_offset(connection.channel, socket, placement.offset));

    CancelHook cancel_hook(placement.id, socket);
    announce(handle, connection.peer, header, placement);
    Status received = receive(connection, header, placement);
    forget_cancellation(handle.state, placement.id);
    if (!received) return discard(connection, header, trust, placement, std::move(received).failure());
    return finish(handle, connection.peer, header, placement);
}

Status handle_connection(const AppHandle& handle, Socket socket,
                         std::chrono::milliseconds opening_deadline) {
    ReceiverLimits limits;
    limits.opening_deadline = opening_deadline;
    QuestionSlots questions(limits.open_questions);
    return handle_connection_with_limits(handle, std::move(socket), limits, questions);
}

Status handle_connection_with_limits(const AppHandle& handle, Socket socket,
                                     const ReceiverLimits& limits, QuestionSlots& questions) {
    return serve_connection(handle, socket, limits, questions);
}

}  // namespace ondira
