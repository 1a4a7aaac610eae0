/*
 * Turns transfer state into JSON events for the page and manages the set of cancelled ids. The
 * emit functions fill a payload, to_json names its fields, and the app handle sends it under the
 * progress or incoming event. ProgressPacer thins out the updates of a running transfer.
 * Cancelling marks the id and also shuts down its registered socket; the mark stays until
 * forget_cancellation removes it.
 */
#include "transfer/progress/progress.h"

#include "core/json_record.h"
#include "transfer/progress/cancel_hooks.h"

#include <algorithm>

namespace ondira {

nlohmann::ordered_json to_json(const TransferProgress& p) {
    return json_record({{"id", p.id},
                        {"progress", p.progress},
                        {"speed", p.speed},
                        {"status", p.status},
                        {"reason", p.reason},
                        {"phase", p.phase},
                        {"phaseProgress", p.phase_progress}});
}

nlohmann::ordered_json to_json(const IncomingTransfer& t) {
    return json_record({{"id", t.id},
                        {"name", t.name},
                        {"size", t.size},
                        {"from", t.from},
                        {"path", t.path},
                        {"session", t.session},
                        {"count", t.count}});
}

void emit_progress(const AppHandle& handle, const std::string& id, const std::string& status, double progress,
                   double speed) {
    handle.emit(EVENT_PROGRESS, to_json(TransferProgress{id, progress, speed, status, std::nullopt}));
}

void emit_phase(const AppHandle& handle, const std::string& id, const char* phase,
                std::optional<double> phase_progress) {
    TransferProgress p{id, 0, 0, STATUS_TRANSFERRING};
    p.phase = phase;
    p.phase_progress = phase_progress;
    handle.emit(EVENT_PROGRESS, to_json(p));
}

void emit_failed(const AppHandle& handle, const std::string& id, ErrorCode reason) {
    handle.emit(EVENT_PROGRESS, to_json(TransferProgress{id, 0, 0, STATUS_FAILED, reason_name(reason)}));
}

void emit_incoming(const AppHandle& handle, const IncomingTransfer& transfer) {
    handle.emit(EVENT_INCOMING, to_json(transfer));
}

// Needs a size above zero to give a usable percentage: 50 of 200 bytes gives 25.0.
double progress_percent(std::uint64_t done, std::uint64_t size) {
    return static_cast<double>(done) / static_cast<double>(size) * 100.0;
}

double speed_mb_per_s(std::uint64_t moved, std::chrono::steady_clock::duration elapsed) {
    double seconds = std::chrono::duration<double>(elapsed).count();
    // Elapsed time counts as at least one millisecond, which avoids dividing by zero. 5 000 000
    // bytes in 2 s gives 2.5.
    return static_cast<double>(moved) / std::max(seconds, 0.001) / 1000000.0;
}

void ProgressPacer::on_bytes(const AppHandle& handle, const std::string& id, std::uint64_t done) {
    auto now = std::chrono::steady_clock::now();
    // last_ begins at the start time, so the first event also waits 120 ms. Calls inside the gap
    // are dropped, not queued.
    if (now - last_ < PROGRESS_INTERVAL) return;
    // Resumed at 400 of 1000 and now at 500, this reports 50 % but a speed over 100 bytes. done
    // must not be below start_offset_, or the unsigned subtraction wraps.
    emit_progress(handle, id, STATUS_TRANSFERRING, progress_percent(done, size_),
                  speed_mb_per_s(done - start_offset_, now - start_));
    last_ = now;
}

bool is_cancelled(const AppState& state, const std::string& id) {
    return state.cancelled->with([&](const std::set<std::string>& ids) { return ids.count(id) > 0; });
}

void forget_cancellation(const AppState& state, const std::string& id) {
    state.cancelled->with([&](std::set<std::string>& ids) { ids.erase(id); });
}

Status cancel_transfer(const AppState& state, const std::string& id) {
    // Marked before the shutdown, so a thread woken by its broken connection already finds the id
    // cancelled.
    state.cancelled->with([&](std::set<std::string>& ids) { ids.insert(id); });
    interrupt_transfer(id);
    return {};
}

TransferProgress get_transfer_progress(const std::string& id) {
    return TransferProgress{id, 0.0, 0.0, STATUS_TRANSFERRING};
}

}  // namespace ondira
