#!/usr/bin/python3
"""A peer that speaks the Ondira transfer protocol as docs/protocol.md writes
it, and misuses it on purpose. Written from the document alone, so it also
checks that the document is enough to talk to Ondira.

Usage: hostile_peer.py HOST ATTACK [ARG...]; prints one JSON object per line
describing what the receiver did. Attacks:
  send NAME CONTENT        an honest session with the given header name
  digest TEXT              a header whose sha256 is TEXT
  huge-frame               a frame announcing 2^32 - 1 bytes after the handshake
  garbage                  random bytes instead of a public key
  silence SECONDS          handshake and header, then nothing for SECONDS
  flood COUNT SECONDS      COUNT connections at once, held for SECONDS
"""

import hashlib
import json
import os
import socket
import struct
import sys
import time

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.hashes import SHA256
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

PORT = 4455
SALT = b"ondira-salt-v1"
INFO = b"ondira channel key"
SENDER, RECEIVER = 0, 1
MAX_PIECE = 65536


def report(**fields):
    print(json.dumps(fields), flush=True)


def connect(host, timeout=10.0):
    s = socket.create_connection((host, PORT), timeout=timeout)
    s.settimeout(timeout)
    return s


def read_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def closed_by_peer(s, wait):
    """True when the receiver closes (or resets) within `wait` seconds."""
    s.settimeout(wait)
    try:
        while True:
            if not s.recv(65536):
                return True
    except socket.timeout:
        return False
    except OSError:
        return True


class Channel:
    def __init__(self, sock):
        self.sock = sock
        secret = X25519PrivateKey.generate()
        own = secret.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        sock.sendall(own)
        theirs = read_exactly(sock, 32)
        if theirs is None:
            raise ConnectionError("no public key from the receiver")
        shared = secret.exchange(X25519PublicKey.from_public_bytes(theirs))
        key = HKDF(algorithm=SHA256(), length=32, salt=SALT, info=INFO).derive(shared)
        self.aead = AESGCM(key)
        self.written = 0
        self.read = 0

    @staticmethod
    def nonce(counter, direction):
        return struct.pack("<Q", counter) + b"\x00\x00\x00" + bytes([direction])

    def write(self, plaintext):
        body = self.aead.encrypt(self.nonce(self.written, SENDER), plaintext, b"")
        self.written += 1
        self.sock.sendall(struct.pack("<I", len(body)) + body)

    def read_frame(self):
        head = read_exactly(self.sock, 4)
        if head is None:
            return None
        (n,) = struct.unpack("<I", head)
        body = read_exactly(self.sock, n)
        if body is None:
            return None
        plain = self.aead.decrypt(self.nonce(self.read, RECEIVER), body, b"")
        self.read += 1
        return plain


def header(name, size, sha256, session="hostile", count=1):
    fields = {"count": count, "name": name, "session": session, "sha256": sha256, "size": size}
    return json.dumps(fields, separators=(",", ":"), ensure_ascii=False).encode()


def offer(host, name, content, sha256=None):
    """Sends one header; returns (channel, offset) or (channel, None) when refused."""
    ch = Channel(connect(host))
    digest = hashlib.sha256(content).hexdigest() if sha256 is None else sha256
    ch.write(header(name, len(content), digest))
    try:
        frame = ch.read_frame()
    except OSError:
        frame = None
    if frame is None or len(frame) != 8:
        return ch, None
    return ch, struct.unpack("<Q", frame)[0]


def attack_send(host, name, content):
    data = content.encode()
    ch, offset = offer(host, name, data)
    if offset is not None:
        for i in range(offset, len(data), MAX_PIECE):
            ch.write(data[i:i + MAX_PIECE])
    ch.sock.close()
    report(attack="send", name=name, accepted=offset is not None)


def attack_digest(host, text):
    ch, offset = offer(host, "empreinte.txt", b"contenu", sha256=text)
    report(attack="digest", digest=text, accepted=offset is not None)
    ch.sock.close()


def attack_huge_frame(host):
    ch = Channel(connect(host))
    ch.sock.sendall(struct.pack("<I", 0xFFFFFFFF) + os.urandom(4096))
    report(attack="huge-frame", closed=closed_by_peer(ch.sock, 10))


def attack_garbage(host):
    s = connect(host)
    s.sendall(b"GET / HTTP/1.1\r\n\r\n" + os.urandom(8192))
    report(attack="garbage", closed=closed_by_peer(s, 10))


def attack_silence(host, seconds):
    ch, offset = offer(host, "silence.bin", b"x" * 100000)
    closed = closed_by_peer(ch.sock, seconds)
    report(attack="silence", accepted=offset is not None, closed_early=closed)
    ch.sock.close()


def attack_flood(host, count, seconds):
    socks, refused = [], 0
    for _ in range(count):
        try:
            socks.append(connect(host))
        except OSError:
            refused += 1
    time.sleep(seconds)
    closed = sum(1 for s in socks if closed_by_peer(s, 0.01))
    for s in socks:
        s.close()
    report(attack="flood", opened=len(socks), refused=refused, closed=closed)


def main(argv):
    host, attack, args = argv[1], argv[2], argv[3:]
    if attack == "send":
        attack_send(host, args[0], args[1])
    elif attack == "digest":
        attack_digest(host, args[0])
    elif attack == "huge-frame":
        attack_huge_frame(host)
    elif attack == "garbage":
        attack_garbage(host)
    elif attack == "silence":
        attack_silence(host, float(args[0]))
    elif attack == "flood":
        attack_flood(host, int(args[0]), float(args[1]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
