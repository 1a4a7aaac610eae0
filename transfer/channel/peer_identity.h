// Who is at the other end of an established channel, as far as the
// handshake proved it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/keys.h"

namespace ondira {

struct PeerIdentity {
    // 1: the anonymous handshake, which proves nothing about the peer.
    // 2: the peer proved it holds the private half of `static_key`.
    int version = 1;
    // Version 2 only: the peer's long-term public key.
    std::optional<PublicKey> static_key;
    // Version 2 only: the handshake hash after the last handshake message,
    // the same at both ends of this connection and at no other.
    Digest handshake_hash{};
    // Version 3 only: the stream revision the peer said it reads in its
    // handshake payload (1 when it said nothing).
    int stream_revision = 1;
};

}  // namespace ondira
