#!/usr/bin/python3
"""A version 2 peer written from docs/protocol.md (section 8) alone, with
Python's own libraries: the Noise XX handshake after the magic, then either
the version 1 session under the keys of Split() or a pairing as the
initiator. It checks that the document is enough to talk to Ondira in
version 2.

Usage: version2_peer.py HOST send NAME CONTENT [STATIC_PRIVATE_HEX]
       version2_peer.py HOST stream NAME CONTENT [NAME CONTENT ...]
       version2_peer.py HOST stream-late NAME CONTENT [NAME CONTENT ...]
       version2_peer.py HOST pair ID NAME [STATIC_PRIVATE_HEX] [--refuse]
       version2_peer.py HOST drops SECONDS

send prints one JSON object: whether the receiver accepted, the static key
it proved (hex), and the handshake hash (hex).

pair prints one JSON object with the code once the commitment checked out,
then gives its user's verdict (confirm, or refuse with --refuse) when a line
arrives on its standard input or it ends (the user compared the screens),
and prints one more: the outcome ("paired", "refused" by this side,
"refused by peer", "tampered" when the commitment does not match) and what
the responder claimed to be.

stream sends the files as one batch over one version 3 connection
(section 9): every header first, then the data of each file the receiver
asked for, and prints one JSON object with the kind of each answer and
whether each receipt says the file was kept.

stream-late does the same in the stream's second revision (section 9.2):
it says so in its handshake payload and, toward a receiver that says so
too, sends every header without its digest and each digest after its data;
a header answered "digest first" goes again with its digest. It also prints
the revision the receiver said.

drops plays a device in the middle drawing codes: for SECONDS it starts
pairing after pairing (a fresh key each time) and drops each one as soon as
the responder's nonce has come, then prints how many codes it learnt, how
many attempts the responder turned away before any code, and how long it
ran.
"""

import hashlib
import hmac
import json
import os
import socket
import struct
import sys

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

PORT = 4455
MAGIC = b"ONDIRA/2"
STREAM_MAGIC = b"ONDIRA/3"
HEADER, DATA, END = 0x01, 0x02, 0x03
ANSWER, RECEIPT = 0x11, 0x12
ANSWER_KINDS = {0: "send", 1: "already_there", 2: "refused", 3: "failed", 4: "digest_first"}
PROTOCOL_NAME = b"Noise_XX_25519_AESGCM_SHA256"
MAX_MESSAGE = 1024
SENDER, RECEIVER = 0, 1
MAX_PIECE = 65536
COMMITMENT_LABEL = b"ondira pairing commitment"
CODE_LABEL = b"ondira pairing code"
MAX_PAIRING_MESSAGE = 4096
CONFIRMED, REFUSED = b"\x01", b"\x00"


def report(**fields):
    print(json.dumps(fields), flush=True)


def read_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise ConnectionError("stream ended after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def fingerprint(public):
    digits = hashlib.sha256(public).hexdigest()[:16]
    return " ".join(digits[i:i + 4] for i in range(0, 16, 4))


def public_of(private):
    return private.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def dh(private, public_bytes):
    return private.exchange(X25519PublicKey.from_public_bytes(public_bytes))


def hmac_sha256(key, data):
    return hmac.new(key, data, hashlib.sha256).digest()


def hkdf2(ck, ikm):
    temp = hmac_sha256(ck, ikm)
    out1 = hmac_sha256(temp, b"\x01")
    return out1, hmac_sha256(temp, out1 + b"\x02")


class Symmetric:
    """Noise's symmetric state with its one cipher state."""

    def __init__(self, prologue):
        self.h = PROTOCOL_NAME.ljust(32, b"\x00")
        self.ck = self.h
        self.k = None
        self.n = 0
        self.mix_hash(prologue)

    def mix_hash(self, data):
        self.h = hashlib.sha256(self.h + data).digest()

    def mix_key(self, ikm):
        self.ck, self.k = hkdf2(self.ck, ikm)
        self.n = 0

    def nonce(self):
        return b"\x00" * 4 + struct.pack(">Q", self.n)

    def encrypt_and_hash(self, plaintext):
        if self.k is None:
            out = plaintext
        else:
            out = AESGCM(self.k).encrypt(self.nonce(), plaintext, self.h)
            self.n += 1
        self.mix_hash(out)
        return out

    def decrypt_and_hash(self, ciphertext):
        if self.k is None:
            out = ciphertext
        else:
            out = AESGCM(self.k).decrypt(self.nonce(), ciphertext, self.h)
            self.n += 1
        self.mix_hash(ciphertext)
        return out


def send_message(sock, message, prefix=b""):
    sock.sendall(prefix + struct.pack("<H", len(message)) + message)


def receive_message(sock):
    (length,) = struct.unpack("<H", read_exactly(sock, 2))
    if length > MAX_MESSAGE:
        raise ConnectionError("handshake message of %d bytes" % length)
    return read_exactly(sock, length)


class Channel:
    """The initiator's side of the handshake, then version 1 frames."""

    def __init__(self, sock, static, magic=MAGIC, payload=b""):
        self.sock = sock
        sym = Symmetric(magic)
        e = X25519PrivateKey.generate()
        # -> e
        e_public = public_of(e)
        sym.mix_hash(e_public)
        send_message(sock, e_public + sym.encrypt_and_hash(b""), prefix=magic)
        # <- e, ee, s, es
        message = receive_message(sock)
        re = message[:32]
        sym.mix_hash(re)
        sym.mix_key(dh(e, re))
        rs = sym.decrypt_and_hash(message[32:80])
        sym.mix_key(dh(e, rs))
        said = sym.decrypt_and_hash(message[80:])
        # Section 9.2: the first byte is the stream revision the receiver reads.
        self.revision = said[0] if said and said[0] != 0 else 1
        # -> s, se
        out = sym.encrypt_and_hash(public_of(static))
        sym.mix_key(dh(static, re))
        out += sym.encrypt_and_hash(payload)
        send_message(sock, out)
        k1, k2 = hkdf2(sym.ck, b"")
        self.peer_static = rs
        self.handshake_hash = sym.h
        self.keyed(k1, k2, SENDER, RECEIVER)

    def keyed(self, write_key, read_key, write_direction, read_direction):
        self.write_aead = AESGCM(write_key)
        self.read_aead = AESGCM(read_key)
        self.write_direction = write_direction
        self.read_direction = read_direction
        self.written = 0
        self.read = 0

    @staticmethod
    def nonce(counter, direction):
        return struct.pack("<Q", counter) + b"\x00\x00\x00" + bytes([direction])

    def write(self, plaintext):
        body = self.write_aead.encrypt(self.nonce(self.written, self.write_direction), plaintext, b"")
        self.written += 1
        self.sock.sendall(struct.pack("<I", len(body)) + body)

    def read_frame(self):
        try:
            head = read_exactly(self.sock, 4)
            (n,) = struct.unpack("<I", head)
            body = read_exactly(self.sock, n)
        except (ConnectionError, OSError):
            return None
        plain = self.read_aead.decrypt(self.nonce(self.read, self.read_direction), body, b"")
        self.read += 1
        return plain


def commitment(h, nr):
    return hashlib.sha256(COMMITMENT_LABEL + h + nr).digest()


def code(h, ni, nr):
    (value,) = struct.unpack("<I", hashlib.sha256(CODE_LABEL + h + ni + nr).digest()[:4])
    return "%06d" % (value % 1000000)


def header(name, content):
    fields = {"count": 1, "name": name, "session": None,
              "sha256": hashlib.sha256(content).hexdigest(), "size": len(content)}
    return json.dumps(fields, separators=(",", ":"), ensure_ascii=False).encode()


def send(host, name, content, static):
    sock = socket.create_connection((host, PORT), timeout=30)
    sock.settimeout(30)
    ch = Channel(sock, static)
    ch.write(header(name, content))
    frame = ch.read_frame()
    accepted = frame is not None and len(frame) == 8
    if accepted:
        (offset,) = struct.unpack("<Q", frame)
        for i in range(offset, len(content), MAX_PIECE):
            ch.write(content[i:i + MAX_PIECE])
        # The receiver closes once the file is verified and in place.
        sock.settimeout(30)
        try:
            while sock.recv(4096):
                pass
        except OSError:
            pass
    sock.close()
    report(accepted=accepted, peer_key=ch.peer_static.hex(), handshake_hash=ch.handshake_hash.hex(),
           own_key=public_of(static).hex())


def stream(host, files, static, late=False):
    sock = socket.create_connection((host, PORT), timeout=30)
    sock.settimeout(30)
    ch = Channel(sock, static, STREAM_MAGIC, payload=bytes([2]) if late else b"")
    late = late and ch.revision >= 2
    session = os.urandom(8).hex()
    total = sum(len(content) for _, content in files)
    # What each header stands for: the file, and whether its digest follows its data.
    sent = []

    def header(number, without_digest):
        name, content = files[number]
        digest = "" if without_digest else hashlib.sha256(content).hexdigest()
        fields = {"count": len(files), "name": name, "session": session,
                  "sha256": digest, "size": len(content), "total": total}
        ch.write(bytes([HEADER]) + json.dumps(fields, separators=(",", ":"), ensure_ascii=False).encode())
        sent.append((number, without_digest))

    answers, asked = [], []

    def read_answers(count):
        again = []
        for _ in range(count):
            frame = ch.read_frame()
            if frame is None or len(frame) != 15 or frame[0] != ANSWER:
                return again, False
            at, kind, _reason, offset = struct.unpack("<IBBQ", frame[1:])
            if at != len(answers):
                raise ConnectionError("answer %d out of order" % at)
            answers.append(ANSWER_KINDS.get(kind, "?"))
            if kind == 0:
                asked.append((at, offset))
            if kind == 4:
                again.append(sent[at][0])
            if kind == 2:
                return again, False
        return again, True

    # Every header at once: a small batch fits in the window.
    for number in range(len(files)):
        header(number, late)
    again, going = read_answers(len(files))
    if going and again:
        for number in again:
            header(number, False)
        read_answers(len(again))
    for index, offset in asked:
        number, without_digest = sent[index]
        content = files[number][1]
        for i in range(offset, len(content), MAX_PIECE):
            ch.write(bytes([DATA]) + content[i:i + MAX_PIECE])
        ch.write(bytes([END]) + (hashlib.sha256(content).digest() if without_digest else b""))
    receipts = []
    for index, _ in asked:
        frame = ch.read_frame()
        if frame is None or len(frame) != 7 or frame[0] != RECEIPT:
            break
        at, outcome, _reason = struct.unpack("<IBB", frame[1:])
        if at != index:
            raise ConnectionError("receipt %d out of order" % at)
        receipts.append(outcome == 0)
    sock.close()
    report(answers=answers, receipts=receipts, peer_key=ch.peer_static.hex(), revision=ch.revision)


def read_pairing_message(ch):
    frame = ch.read_frame()
    if frame is not None and len(frame) > MAX_PAIRING_MESSAGE:
        raise ConnectionError("pairing message of %d bytes" % len(frame))
    return frame


def pair(host, own_id, own_name, static, refuse):
    sock = socket.create_connection((host, PORT), timeout=30)
    sock.settimeout(30)
    ch = Channel(sock, static)
    h = ch.handshake_hash
    mine = {"fingerprint": fingerprint(public_of(static)), "own_key": public_of(static).hex(),
            "peer_key": ch.peer_static.hex()}
    ch.write(json.dumps({"pair": 1, "id": own_id, "name": own_name}, separators=(",", ":"),
                        ensure_ascii=False).encode())
    reply = read_pairing_message(ch)
    if reply is None:
        # A responder that already asks its user about this address, or
        # does not pair at all, closes here.
        raise ConnectionError("the responder closed instead of answering the request")
    answer = json.loads(reply)
    committed = bytes.fromhex(answer["commit"])
    ni = os.urandom(32)
    ch.write(ni)
    nr = read_pairing_message(ch)
    if nr is None or len(nr) != 32:
        raise ConnectionError("no nonce from the responder")
    claimed = {"peer_id": answer.get("id"), "peer_name": answer.get("name")}
    if not hmac.compare_digest(commitment(h, nr), committed):
        sock.close()
        report(outcome="tampered", **claimed, **mine)
        return
    report(code=code(h, ni, nr), **claimed, **mine)

    # The user compares the two screens, then answers.
    sys.stdin.readline()
    if refuse:
        # The responder's verdict first: its user has answered before this
        # one refuses, so the responder counts a refused pairing, not one
        # dropped before its user could answer.
        read_pairing_message(ch)
        ch.write(REFUSED)
        sock.close()
        report(outcome="refused", **claimed, **mine)
        return
    ch.write(CONFIRMED)
    # The other user has 120 s to answer, and the verdict a margin to travel.
    sock.settimeout(150)
    theirs = read_pairing_message(ch)
    sock.close()
    report(outcome="paired" if theirs == CONFIRMED else "refused by peer", **claimed, **mine)


def drops(host, seconds):
    import time
    start = time.monotonic()
    codes = turned_away = 0
    while time.monotonic() - start < seconds:
        try:
            sock = socket.create_connection((host, PORT), timeout=10)
            sock.settimeout(10)
            ch = Channel(sock, X25519PrivateKey.generate())
            ch.write(json.dumps({"pair": 1, "id": "milieu", "name": "Milieu"}).encode())
            reply = read_pairing_message(ch)
            if reply is None:
                turned_away += 1
            else:
                ch.write(os.urandom(32))
                nr = read_pairing_message(ch)
                if nr is not None and len(nr) == 32:
                    codes += 1
            sock.close()
        except (OSError, ConnectionError):
            turned_away += 1
    report(codes=codes, turned_away=turned_away, seconds=time.monotonic() - start)


def static_key(argv, at):
    hex_key = argv[at] if len(argv) > at and not argv[at].startswith("--") else None
    return (X25519PrivateKey.from_private_bytes(bytes.fromhex(hex_key)) if hex_key
            else X25519PrivateKey.generate())


def main(argv):
    if len(argv) == 4 and argv[2] == "drops":
        drops(argv[1], float(argv[3]))
        return 0
    if len(argv) >= 5 and argv[2] in ("stream", "stream-late") and len(argv) % 2 == 1:
        pairs = argv[3:]
        stream(argv[1], [(pairs[i], pairs[i + 1].encode()) for i in range(0, len(pairs), 2)],
               X25519PrivateKey.generate(), late=argv[2] == "stream-late")
        return 0
    if len(argv) < 5 or argv[2] not in ("send", "pair"):
        print(__doc__, file=sys.stderr)
        return 2
    if argv[2] == "send":
        send(argv[1], argv[3], argv[4].encode(), static_key(argv, 5))
    else:
        pair(argv[1], argv[3], argv[4], static_key(argv, 5), "--refuse" in argv[5:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
