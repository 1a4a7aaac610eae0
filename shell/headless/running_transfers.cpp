/*
 * Keeps a count per transfer id, raised by a start or an incoming event and lowered by an end;
 * wait_until_none() sleeps until the map is empty.
 */
#include "shell/headless/running_transfers.h"

#include "transfer/progress/progress.h"

namespace ondira {

void RunningTransfers::started(const std::string& id) {
    std::lock_guard lock(mutex_);
    ++running_[id];
}

void RunningTransfers::ended(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        auto it = running_.find(id);
        // An end without a matching start is ignored, so no count drops below zero.
        if (it == running_.end()) return;
        // Erased at zero because the waiter tests for an empty map.
        if (--it->second == 0) running_.erase(it);
    }
    changed_.notify_all();
}

void RunningTransfers::on_event(std::string_view name, const nlohmann::ordered_json& payload) {
    if (!payload.is_object()) return;
    auto id = payload.find("id");
    if (id == payload.end() || !id->is_string()) return;
    if (name == EVENT_INCOMING) {
        started(id->get<std::string>());
        return;
    }
    if (name != EVENT_PROGRESS) return;
    auto status = payload.find("status");
    if (status != payload.end() && (*status == STATUS_COMPLETED || *status == STATUS_FAILED))
        ended(id->get<std::string>());
}

void RunningTransfers::wait_until_none() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_.empty(); });
}

}  // namespace ondira
