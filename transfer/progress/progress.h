// What the page hears about transfers: the "transfer://progress" and
// "transfer://incoming" payloads, and the shared set of cancelled ids through
// which it stops a running transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/result.h"

namespace ondira {

inline constexpr const char* STATUS_TRANSFERRING = "transferring";
inline constexpr const char* STATUS_COMPLETED = "completed";
inline constexpr const char* STATUS_FAILED = "failed";

inline constexpr const char* EVENT_PROGRESS = "transfer://progress";
inline constexpr const char* EVENT_INCOMING = "transfer://incoming";

// Minimum gap between two "transferring" events of one transfer.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{120};

struct TransferProgress {
    std::string id;
    double progress = 0;
    double speed = 0;
    std::string status;
    // Why a "failed" transfer failed (reason_name of its code); a later
    // addition, absent from the other statuses.
    std::optional<std::string> reason{};
    // While no byte has moved yet, what the transfer does (a later
    // addition, on "transferring" only): PHASE_HASHING with the share of
    // the file read so far in `phase_progress`, or PHASE_WAITING for the
    // receiving user's answer.
    std::optional<std::string> phase{};
    std::optional<double> phase_progress{};
};

inline constexpr const char* PHASE_HASHING = "hashing";
inline constexpr const char* PHASE_WAITING = "waiting";
// An automatic acceptance answers well within this, so a transfer that is
// let through at once never flashes the waiting phase.
inline constexpr std::chrono::milliseconds WAITING_SHOWN_AFTER{250};

struct IncomingTransfer {
    std::string id;
    std::string name;
    std::uint64_t size = 0;
    std::string from;
    std::string path;
    // The sender's batch, so the page can show its files as one.
    std::optional<std::string> session;
    std::uint64_t count = 1;
};

nlohmann::ordered_json to_json(const TransferProgress& p);
nlohmann::ordered_json to_json(const IncomingTransfer& t);

void emit_progress(const AppHandle& handle, const std::string& id, const std::string& status, double progress,
                   double speed);
// "transferring" with progress 0 and what is done before the data moves.
void emit_phase(const AppHandle& handle, const std::string& id, const char* phase,
                std::optional<double> phase_progress = std::nullopt);
// "failed" with its reason.
void emit_failed(const AppHandle& handle, const std::string& id, ErrorCode reason);
void emit_incoming(const AppHandle& handle, const IncomingTransfer& transfer);

// Percentage of the file done, counted from its first byte (so a resumed
// transfer starts at the resume offset).
double progress_percent(std::uint64_t done, std::uint64_t size);
// Megabytes (10^6 bytes) per second of the bytes moved on this connection.
double speed_mb_per_s(std::uint64_t moved, std::chrono::steady_clock::duration elapsed);

// Emits "transferring" at most once per PROGRESS_INTERVAL, measuring speed
// from the moment streaming began and counting only bytes moved since then.
class ProgressPacer {
public:
    ProgressPacer(std::uint64_t start_offset, std::uint64_t size)
        : start_offset_(start_offset), size_(size), start_(std::chrono::steady_clock::now()), last_(start_) {}
    void on_bytes(const AppHandle& handle, const std::string& id, std::uint64_t done);

private:
    std::uint64_t start_offset_;
    std::uint64_t size_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

bool is_cancelled(const AppState& state, const std::string& id);
void forget_cancellation(const AppState& state, const std::string& id);

// The `cancel_transfer` command: marks the id and shuts down the transfer's
// connection when one is registered (CancelHook); the transfer's own thread
// then ends at once with its cancellation.
Status cancel_transfer(const AppState& state, const std::string& id);
// The `get_transfer_progress` command: no record of running transfers is kept,
// so every id reads as just started.
TransferProgress get_transfer_progress(const std::string& id);

}  // namespace ondira
