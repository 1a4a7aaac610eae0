/*
 * Checks and claims a peer's slot in one locked step, so two connections arriving together cannot
 * both get it.
 */
#include "transfer/questions/slots.h"

namespace ondira {

void QuestionSlots::Held::release() {
    if (!slots_) return;
    slots_->open_.with([&](std::set<std::string>& open) { open.erase(peer_); });
    // Cleared so the destructor, running after an explicit release, erases nothing.
    slots_ = nullptr;
}

QuestionSlots::Held QuestionSlots::take(const std::string& peer) {
    const bool taken = open_.with([&](std::set<std::string>& open) {
        if (open.size() >= limit_ || open.count(peer) != 0) return false;
        open.insert(peer);
        return true;
    });
    return taken ? Held(this, peer) : Held();
}

}  // namespace ondira
