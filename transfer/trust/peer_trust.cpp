/*
 * Ranks a sender as trusted, warning or unverified and puts that verdict into the question shown
 * to the user. One classify_peer gathers the ids and names announced at the sender's address, then
 * leaves the decision to the other, which works on its arguments alone. apply_trust takes the
 * resulting PeerTrust and words it for the question.
 */
#include "transfer/trust/peer_trust.h"

#include <algorithm>

#include "transfer/channel/header_limits.h"

namespace ondira {

namespace {

// Searched for byte for byte by apply_trust: with any other wording in the message, the paragraph
// goes to its very end.
constexpr char CLOSING_QUESTION[] = "\n\nAccepter la réception ?";

std::string paragraph_of(const PeerTrust& t) {
    const std::string name = shown_name(t.trusted_name);
    if (t.trust == TRUST_TRUSTED) return std::string(TRUSTED_DEVICE_TEXT) + " : « " + name + " »";
    if (t.trust == TRUST_WARNING)
        return "Attention : cet appareil se présente comme « " + name +
               " », un de vos appareils de confiance, mais n'a pas prouvé son identité. "
               "Ce n'est peut-être pas lui.";
    if (!t.announced_name.empty())
        return "Expéditeur non vérifié : il se présente comme « " + shown_name(t.announced_name) +
               " », mais son identité n'a pas été prouvée.";
    return "Expéditeur non vérifié : son identité n'a pas été prouvée.";
}

}  // namespace

PeerTrust classify_peer(const PeerIdentity& peer, const std::vector<TrustedDevice>& trusted,
                        const std::vector<std::string>& announced_ids) {
    // A key that matches no paired device falls through to the ids, so an unknown key with a
    // paired id still gives a warning.
    if (peer.version >= 2 && peer.static_key) {
        for (const TrustedDevice& d : trusted)
            if (d.key == *peer.static_key) return PeerTrust{TRUST_TRUSTED, d.id, d.name};
    }
    for (const std::string& id : announced_ids) {
        auto it = std::find_if(trusted.begin(), trusted.end(), [&](const TrustedDevice& d) { return d.id == id; });
        if (it != trusted.end()) return PeerTrust{TRUST_WARNING, it->id, it->name};
    }
    return PeerTrust{};
}

PeerTrust classify_peer(const PeerIdentity& peer, const std::string& address, const AppState& state) {
    std::vector<std::string> ids;
    std::vector<std::string> names;
    state.devices->with([&](const std::map<std::string, DeviceInfo>& devices) {
        for (const auto& [id, info] : devices) {
            if (info.ip != address) continue;
            ids.push_back(id);
            // Two ids both announcing "PC" count as one name, which is kept below; "PC" and "Mac"
            // count as two, and announced_name stays empty.
            if (std::find(names.begin(), names.end(), info.name) == names.end()) names.push_back(info.name);
        }
    });
    PeerTrust trust = classify_peer(peer, load_trusted_devices(), ids);
    // Who it says it is, when only one name is announced there.
    if (trust.trust == TRUST_UNVERIFIED && names.size() == 1) trust.announced_name = names.front();
    return trust;
}

void apply_trust(AcceptQuestion& question, const PeerTrust& trust) {
    question.trust = trust.trust;
    question.trusted_name = trust.trust == TRUST_UNVERIFIED ? std::string() : shown_name(trust.trusted_name);
    const std::string paragraph = "\n\n" + paragraph_of(trust);
    // The last occurrence, so the same words earlier in the message don't draw the paragraph
    // there.
    const std::size_t at = question.message.rfind(CLOSING_QUESTION);
    if (at == std::string::npos) {
        question.message += paragraph;
    } else {
        question.message.insert(at, paragraph);
    }
}

}  // namespace ondira
