#!/usr/bin/env python3
"""Decrypts an AES-256-GCM stored-file mail the way docs/encryption.md
describes it, with nothing of the program's own: Python's email package and
the cryptography module.

usage: decrypt_sealed.py MAIL PASSPHRASE OUTPUT

Writes the file to OUTPUT and exits 0; exits 1 with a reason when the mail
does not open (wrong pass phrase, changed, cut), 2 on a wrong command line.
"""

import base64
import email
import email.policy
import re
import sys
import zlib

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt


class Refused(Exception):
    pass


def field(message, name):
    value = message[name]
    if value is None:
        raise Refused("no " + name)
    # Unfolded as the format says: a folded X-QB-Filename joins directly.
    joiner = "" if name.lower() == "x-qb-filename" else " "
    return joiner.join(part.strip(" \t") for part in re.split(r"\r?\n", value)).strip(" \t")


def b64(value, size):
    raw = base64.b64decode(value, validate=True)
    if len(raw) != size:
        raise Refused("a field of %d bytes, %d expected" % (len(raw), size))
    return raw


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    raw = open(argv[1], "rb").read()
    pass_phrase = argv[2].encode("utf-8")
    message = email.message_from_bytes(raw, policy=email.policy.compat32)

    if field(message, "X-QB-Crypt") != "AES-256-GCM":
        raise Refused("not an AES-256-GCM mail")
    kdf = dict(item.strip().split("=", 1) for item in field(message, "X-QB-Crypt-KDF").split(";")[1:])
    if field(message, "X-QB-Crypt-KDF").split(";")[0].strip() != "scrypt":
        raise Refused("not scrypt")
    salt = b64(field(message, "X-QB-Crypt-Salt"), 16)
    check = b64(field(message, "X-QB-Crypt-Check"), 8)
    prefix = b64(field(message, "X-QB-Crypt-Nonce"), 7)
    segment = int(field(message, "X-QB-Crypt-Segment"))

    derived = Scrypt(salt=salt, length=40, n=int(kdf["N"]), r=int(kdf["r"]),
                     p=int(kdf["p"])).derive(pass_phrase)
    key, made_check = derived[:32], derived[32:]
    if made_check != check:
        raise Refused("wrong pass phrase")

    part = message.get_payload()[1] if message.is_multipart() else message
    compressed = "zlib" in (part["X-QB-Compress"] or "")
    size = field(message, "X-QB-Filesize")
    associated = ("Quillbox AES-256-GCM 1\n"
                  "X-QB-Filename: %s\nX-QB-Filesize: %d\nX-QB-LastUpdate: %s\n"
                  "Message-ID: %s\nX-QB-Compress: %s\n" % (
                      field(message, "X-QB-Filename"), int(size),
                      field(message, "X-QB-LastUpdate"), field(message, "Message-ID"),
                      "zlib" if compressed else "none")).encode("utf-8")

    body = base64.b64decode(b"".join(part.get_payload(decode=False).encode("ascii").split()))
    sealed = segment + 16
    aes = AESGCM(key)
    plain = bytearray()
    counter = 0
    offset = 0
    while True:
        # A full segment is the last exactly when nothing follows it.
        last = len(body) - offset <= sealed
        chunk = body[offset:offset + sealed]
        if len(chunk) < 16:
            raise Refused("cut short")
        nonce = prefix + counter.to_bytes(4, "big") + (b"\x01" if last else b"\x00")
        try:
            plain += aes.decrypt(nonce, chunk, associated)
        except InvalidTag:
            raise Refused("segment %d fails its tag" % counter)
        offset += len(chunk)
        counter += 1
        if last:
            break

    data = bytes(plain)
    if compressed:
        inflater = zlib.decompressobj()
        data = inflater.decompress(data) + inflater.flush()
        if not inflater.eof:
            raise Refused("the zlib stream does not end")
    if len(data) != int(size):
        raise Refused("%d bytes, %s declared" % (len(data), size))
    open(argv[3], "wb").write(data)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Refused as reason:
        print("decrypt_sealed: " + str(reason))
        sys.exit(1)
