// The receiving side: the listener on the transfer port and the handler that
// serves one connection (accept decision, placement, resume, verification).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/app_handle.h"
#include "core/ports.h"
#include "core/result.h"
#include "platform/socket.h"
#include "transfer/channel/limits.h"
#include "transfer/channel/throughput_guard.h"
#include "transfer/disk/disk_steps.h"
#include "transfer/questions/slots.h"
#include "transfer/questions/watch.h"
#include "transfer/receive/acceptance_budget.h"

namespace ondira {

// The limits a listener applies; tests shorten them.
struct ReceiverLimits {
    std::size_t connections = CONNECTION_LIMIT;
    std::size_t connections_per_peer = CONNECTIONS_PER_PEER;
    std::chrono::milliseconds opening_deadline = OPENING_DEADLINE;
    // Questions open at once (one per peer address at most), and how long
    // one waits for its answer.
    std::size_t open_questions = OPEN_QUESTION_LIMIT;
    std::chrono::milliseconds question_timeout = QUESTION_TIMEOUT;
    // The least a connection moves once its data flows.
    std::chrono::milliseconds throughput_window = THROUGHPUT_WINDOW;
    std::uint64_t throughput_minimum = THROUGHPUT_MINIMUM;
    // How long a stream may wait between two files for the next header.
    std::chrono::milliseconds stream_idle = STREAM_IDLE_TIMEOUT;
    // How long the sender may leave this side's writes untaken.
    std::chrono::milliseconds write_stall = RECEIVE_WRITE_TIMEOUT;
    // How long an acceptance waits for the next file of its batch.
    std::chrono::milliseconds acceptance_lapse = ACCEPTANCE_LAPSE;
    // Where a pairing the user starts from the question reaches the sender.
    std::uint16_t pairing_port = TRANSFER_PORT;
    // How a stream's files reach the disk (the system's when null); tests
    // watch the order of the steps through it.
    std::shared_ptr<DiskSteps> disk;
};

inline constexpr char RECEIVER_CANCELLED_ERROR[] = "annulé par le destinataire";
inline constexpr char INTEGRITY_ERROR[] = "intégrité invalide — fichier corrompu";
inline constexpr char SENDER_GONE_ERROR[] = "l'expéditeur est parti avant la réponse";

// Binds 0.0.0.0:port and serves it for the life of the process. Returns only
// when the port cannot be bound, after the "[net] cannot bind port" line.
void run_listener(AppHandle handle, std::uint16_t port = TRANSFER_PORT);

// The accept loop over an already bound listener. It runs for ever unless
// `stop` is given: once it is set, the next accepted connection ends the loop
// (tests set it and then connect once).
void serve_listener(AppHandle handle, Socket listener, std::shared_ptr<std::atomic<bool>> stop = nullptr);
// The same under other limits (tests shorten them).
void serve_listener_with_limits(AppHandle handle, Socket listener, std::shared_ptr<std::atomic<bool>> stop,
                                ReceiverLimits limits);

// One connection, from the handshake to the final event. Refusal is success.
Status handle_connection(const AppHandle& handle, Socket socket,
                         std::chrono::milliseconds opening_deadline = OPENING_DEADLINE);
// The same under other limits, sharing `questions` with the listener's
// other connections.
Status handle_connection_with_limits(const AppHandle& handle, Socket socket, const ReceiverLimits& limits,
                                     QuestionSlots& questions);

}  // namespace ondira
