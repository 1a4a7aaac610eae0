#!/usr/bin/python3
"""An interceptor in the middle of a pairing, written from docs/protocol.md
(sections 8.3 to 8.8) with version2_peer.py's handshake pieces.

It announces itself on the LAN as a version 2 device named NAME under an id
of its own, takes the pairing connection of whoever pairs with it (running
the responder's handshake with its own key), opens a pairing of its own with
TARGET (the initiator's handshake, again with its own key) and passes the
messages on, each side's as faithfully as the commitment allows: it has to
commit to its nonce toward the initiator before it sees the initiator's, and
the target commits to its nonce before it sees the one the relay passes on.

Usage: pairing_relay.py OWN_IP TARGET_IP ID NAME
Prints one JSON object once both sides hold a code: the code each side
computes (as the relay, knowing both handshakes, can tell).
"""

import json
import os
import socket
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing left behind in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from version2_peer import (MAGIC, PORT, RECEIVER, SENDER, Channel, Symmetric, code,  # noqa: E402
                           commitment, dh, hkdf2, public_of, read_exactly, receive_message, report,
                           send_message)
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey  # noqa: E402

SERVICE_TYPE = "_velmoria._tcp.local."
MDNS_GROUP = ("224.0.0.251", 5353)


# --- multicast DNS: one unsolicited announcement, repeated -----------------

def dns_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\x00"


def record(name, rtype, rclass, ttl, data):
    return dns_name(name) + struct.pack(">HHIH", rtype, rclass, ttl, len(data)) + data


def announcement(own_ip, device_id, name):
    instance = name + "-relais." + SERVICE_TYPE
    host = device_id + ".local."
    flush_in = 0x8001
    txt = b"".join(bytes([len(s)]) + s for s in
                   (("id=" + device_id).encode(), ("name=" + name).encode(), b"os=linux", b"v=2"))
    answers = [
        record(SERVICE_TYPE, 12, 1, 4500, dns_name(instance)),
        record(instance, 33, flush_in, 120, struct.pack(">HHH", 0, 0, PORT) + dns_name(host)),
        record(instance, 16, flush_in, 4500, txt),
        record(host, 1, flush_in, 120, socket.inet_aton(own_ip)),
    ]
    return struct.pack(">HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)


def announce_forever(own_ip, device_id, name):
    packet = announcement(own_ip, device_id, name)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 5353))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(own_ip))
    while True:
        s.sendto(packet, MDNS_GROUP)
        time.sleep(1)


# --- the responder's side of the handshake -----------------------------------

class ResponderChannel(Channel):
    """Reads the magic and message 1, answers as the receiver, then frames."""

    def __init__(self, sock, static):
        self.sock = sock
        if read_exactly(sock, len(MAGIC)) != MAGIC:
            raise ConnectionError("not a version 2 connection")
        sym = Symmetric(MAGIC)
        # -> e
        message = receive_message(sock)
        re = message[:32]
        sym.mix_hash(re)
        sym.decrypt_and_hash(message[32:])
        # <- e, ee, s, es
        e = X25519PrivateKey.generate()
        e_public = public_of(e)
        sym.mix_hash(e_public)
        sym.mix_key(dh(e, re))
        out = e_public + sym.encrypt_and_hash(public_of(static))
        sym.mix_key(dh(static, re))
        out += sym.encrypt_and_hash(b"")
        send_message(sock, out)
        # -> s, se
        message = receive_message(sock)
        rs = sym.decrypt_and_hash(message[:48])
        sym.mix_key(dh(e, rs))
        sym.decrypt_and_hash(message[48:])
        k1, k2 = hkdf2(sym.ck, b"")
        self.handshake_hash = sym.h
        self.keyed(k2, k1, RECEIVER, SENDER)


def take_pairing(listener, static):
    """The first connection that opens a pairing; others (probes) are dropped."""
    while True:
        sock, _ = listener.accept()
        sock.settimeout(30)
        try:
            channel = ResponderChannel(sock, static)
            first = channel.read_frame()
            if first is not None and json.loads(first).get("pair") == 1:
                return channel, first
        except (ConnectionError, OSError, ValueError):
            pass
        sock.close()


def forward(source, sink):
    while True:
        frame = source.read_frame()
        if frame is None:
            break
        try:
            sink.write(frame)
        except OSError:
            break
    for s in (source.sock, sink.sock):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def relay(own_ip, target_ip, device_id, name):
    static = X25519PrivateKey.generate()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((own_ip, PORT))
    listener.listen(8)
    # Announced only once it listens: a device is listed when it answers.
    threading.Thread(target=announce_forever, args=(own_ip, device_id, name), daemon=True).start()

    # 1: the initiator's claim goes on to the target unchanged.
    initiator, claim = take_pairing(listener, static)
    target_sock = socket.create_connection((target_ip, PORT), timeout=30)
    target = Channel(target_sock, static)
    target.write(claim)
    # 2: the target commits to its nonce; the relay has to commit to one of
    # its own toward the initiator before it may learn the initiator's.
    answer = json.loads(target.read_frame())
    nr_relay = os.urandom(32)
    commit = commitment(initiator.handshake_hash, nr_relay).hex()
    initiator.write(json.dumps({"id": device_id, "name": answer.get("name", name), "commit": commit},
                               separators=(",", ":")).encode())
    # 3 and 4: the initiator's nonce passes on; each side gets the nonce it
    # was committed to.
    ni = initiator.read_frame()
    target.write(ni)
    nr_target = target.read_frame()
    initiator.write(nr_relay)
    report(initiator_code=code(initiator.handshake_hash, ni, nr_relay),
           target_code=code(target.handshake_hash, ni, nr_target))
    # 5: the verdicts, both ways, until either side closes.
    threading.Thread(target=forward, args=(target, initiator), daemon=True).start()
    forward(initiator, target)


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    relay(*argv[1:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
