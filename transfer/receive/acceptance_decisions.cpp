#include "transfer/receive/acceptance_decisions.h"

#include <cstdint>
#include <span>

#include "transfer/channel/header.h"

namespace ondira {

std::string decision_key(const std::string& peer, const std::string& session) {
    if (session.size() <= REMEMBERED_SESSION_TEXT) return peer + ":" + session;
    // Marked so that a short session text cannot name a long one's entry
    // (it could only ever be one of the same peer's own anyway).
    return peer + ":\x01sha256:" +
           sha256_hex(
               std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(session.data()), session.size()));
}

std::optional<bool> recall_decision(AcceptDecisions& decisions, const std::string& key) {
    return decisions.with([&](std::map<std::string, RememberedAnswer>& known) -> std::optional<bool> {
        auto it = known.find(key);
        if (it == known.end()) return std::nullopt;
        return it->second.accepted;
    });
}

void remember_decision(AcceptDecisions& decisions, const std::string& peer, const std::string& key, bool accepted) {
    RememberedAnswer answer;
    answer.accepted = accepted;
    remember_answer(decisions, peer, key, std::move(answer));
}

void remember_answer(AcceptDecisions& decisions, const std::string& peer, const std::string& key,
                     RememberedAnswer answer) {
    const std::string prefix = peer + ":";
    decisions.with([&](std::map<std::string, RememberedAnswer>& known) {
        if (auto it = known.find(key); it != known.end()) {
            it->second = std::move(answer);
            return;
        }
        // A peer's keys sit together in the ordered map: the address ends at
        // the first ':' (IPv4 peers only).
        auto first = known.lower_bound(prefix);
        std::size_t of_peer = 0;
        for (auto it = first; it != known.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
            ++of_peer;
        }
        if (of_peer >= REMEMBERED_PER_PEER) {
            known.erase(first);
        } else if (known.size() >= REMEMBERED_IN_ALL) {
            known.erase(known.begin());
        }
        known.emplace(key, std::move(answer));
    });
}

}  // namespace ondira
