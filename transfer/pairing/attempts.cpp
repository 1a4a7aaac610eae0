/*
 * Admits one pairing at a time and spaces out attempts after drops, with one record per address
 * and one shared by all, under a single mutex. A begin() that returned true must be followed by
 * end(), or running_ stays set and later calls to begin() are refused.
 */
#include "transfer/pairing/attempts.h"

#include <algorithm>

namespace ondira {

bool PairingAttempts::begin(const std::string& peer, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (running_ || now < in_all_.next_allowed) return false;
    auto it = by_address_.find(peer);
    if (it != by_address_.end() && now < it->second.next_allowed) return false;
    running_ = true;
    return true;
}

void PairingAttempts::note(Record& record, bool dropped, Clock::time_point now, std::chrono::milliseconds first,
                           std::chrono::milliseconds cap) {
    if (!dropped) {
        // An attempt its user answered cost a person's time: the count of
        // drops in a row starts again.
        record.drops = 0;
        return;
    }
    if (record.drops > 0 && now - record.last_drop >= pauses_.forgotten_after) record.drops = 0;
    ++record.drops;
    record.last_drop = now;
    std::chrono::milliseconds pause = first;
    // With first 2000 ms and cap 60000 ms, the fifth drop in a row pauses 32000 ms and the sixth
    // reaches 64000, cut to 60000. Stopping at the cap also keeps a long run of drops from
    // overflowing the doubling.
    for (unsigned i = 1; i < record.drops && pause < cap; ++i) pause *= 2;
    record.next_allowed = now + std::min(pause, cap);
}

void PairingAttempts::end(const std::string& peer, bool dropped, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    running_ = false;
    note(in_all_, dropped, now, pauses_.in_all_first, pauses_.in_all_cap);
    auto it = by_address_.find(peer);
    if (it == by_address_.end()) {
        if (!dropped) return;
        if (by_address_.size() >= pauses_.addresses) {
            auto oldest = std::min_element(by_address_.begin(), by_address_.end(), [](const auto& a, const auto& b) {
                return a.second.last_drop < b.second.last_drop;
            });
            by_address_.erase(oldest);
        }
        it = by_address_.emplace(peer, Record{}).first;
    }
    note(it->second, dropped, now, pauses_.per_address_first, pauses_.per_address_cap);
    // An answered attempt leaves no drops to remember, so its entry makes room for another
    // address; its pause had already run out when begin() let it in.
    if (it->second.drops == 0) by_address_.erase(it);
}

PairingAttempts& pairing_attempts() {
    static PairingAttempts attempts;
    return attempts;
}

}  // namespace ondira
