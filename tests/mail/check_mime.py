#!/usr/bin/env python3
"""Reads a composed stored-file mail with Python's own email package, as any
standards-following mail client would, and checks that the file comes back.

usage: check_mime.py [--sync-flushes N] MAIL FILE NAME [PASSPHRASE]

MAIL is the mail as the SMTP session sends it (CR LF lines), FILE the file it
must hold, NAME the file's name (UTF-8), PASSPHRASE the RC4 pass phrase for an
encrypted body. With --sync-flushes the body must be compressed and its zlib
stream must hold at least N sync flushes (chunks deflated side by side).
Exit status 0 when every check passes; otherwise the first failing check is
printed and the status is 1.
"""

import base64
import email
import email.policy
import email.utils
import hashlib
import re
import sys
import zlib


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) & 0xFF
        state[i], state[j] = state[j], state[i]
    out = bytearray(len(data))
    i = j = 0
    for n, byte in enumerate(data):
        i = (i + 1) & 0xFF
        j = (j + state[i]) & 0xFF
        state[i], state[j] = state[j], state[i]
        out[n] = byte ^ state[(state[i] + state[j]) & 0xFF]
    return bytes(out)


def provider_key(pass_phrase):
    # The base provider's 56-bit salted RC4 key: the first 16 bytes of SHA-1.
    return hashlib.sha1(pass_phrase).digest()[:16]


# One keystream of the Windows provider, so this reader's RC4 is checked too.
assert rc4(provider_key(b"password"), bytes(8)).hex() == "610c8bf4eb4991fe"


def secret_bytes(text):
    """The bytes a pass phrase keys RC4 with, as the Windows program hashes
    it: code page 932 when that holds the text exactly, else UTF-8."""
    try:
        encoded = text.encode("cp932")
        if encoded.decode("cp932") == text:
            return encoded
    except UnicodeError:
        pass
    return text.encode("utf-8")


class CheckFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CheckFailed(what)


def name_from_header(value):
    """The stored name from X-QB-Filename: the name itself, or one B word,
    labelled iso-2022-jp over Shift-JIS bytes (as the Windows program writes
    it) or UTF-8."""
    match = re.fullmatch(r"=\?([^?]+)\?[Bb]\?([A-Za-z0-9+/=]*)\?=", value)
    if not match:
        return value
    raw = base64.b64decode(match.group(2))
    charset = match.group(1).lower()
    if charset == "iso-2022-jp":
        return raw.decode("cp932")
    check(charset == "utf-8", "unexpected charset " + charset)
    return raw.decode("utf-8")


def check_base64_lines(part):
    lines = part.get_payload(decode=False).replace("\r\n", "\n").split("\n")
    lines = [line for line in lines if line]
    for line in lines[:-1]:
        check(len(line) == 74, "a base64 line of %d characters" % len(line))
    if lines:
        check(0 < len(lines[-1]) <= 74, "last base64 line too long")


def main(argv):
    sync_flushes = None
    if len(argv) > 2 and argv[1] == "--sync-flushes":
        sync_flushes = int(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) not in (4, 5):
        print(__doc__)
        return 2
    raw = open(argv[1], "rb").read()
    expected = open(argv[2], "rb").read()
    name = argv[3]
    pass_phrase = secret_bytes(argv[4]) if len(argv) == 5 else None

    check(raw.count(b"\n") == raw.count(b"\r\n"), "a line does not end in CR LF")
    check(not re.search(rb"(^|\r\n)\.", raw), "a line begins with a dot")
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    check(not message.defects, "header defects: %r" % message.defects)

    check(name_from_header(message["X-QB-Filename"]) == name, "X-QB-Filename names another file")
    check(message["Subject"] == "Quillbox file - " + message["X-QB-Filename"], "Subject")
    check(int(message["X-QB-Filesize"]) == len(expected), "X-QB-Filesize")
    check(re.fullmatch(r"<\d{8}\.\d{6}\.[A-Za-z0-9]{12}@.*>", message["Message-ID"]), "Message-ID")
    # The structured headers as a strict reader parses them.
    strict = email.message_from_bytes(raw, policy=email.policy.default)
    for field in ("Message-ID", "From", "To"):
        check(not strict[field].defects, "%s defects: %r" % (field, strict[field].defects))
    for field in ("From", "To"):
        addresses = strict[field].addresses
        check(len(addresses) == 1 and addresses[0].username and addresses[0].domain,
              "%s is no address: %r" % (field, str(strict[field])))
    check(email.utils.parsedate_tz(message["Date"]) is not None, "Date")
    check(email.utils.parsedate_tz(message["X-QB-LastUpdate"]) is not None, "X-QB-LastUpdate")
    check(message["Mime-Version"] == "1.0", "Mime-Version")

    if message.is_multipart():
        check(message.get_content_type() == "multipart/mixed", "content type")
        parts = message.get_payload()
        check(len(parts) == 2, "%d parts" % len(parts))
        text, part = parts
        check(text.get_content_type() == "text/plain", "text part type")
        charset = text.get_content_charset()
        check(charset in ("us-ascii", "iso-2022-jp"), "text part charset " + str(charset))
        words = text.get_payload(decode=True).decode(charset)
        check(words.startswith("Quillbox file - "), "text part reads " + repr(words))
        if name.isascii():
            check(words.rstrip("\r\n") == "Quillbox file - " + name, "text part name")
        check(part.get_content_disposition() == "attachment", "attachment disposition")
        check(part.get_filename() == name + ".mailfile", "attachment file name")
        strict_part = strict.get_payload()[1]
    else:
        part = message
        strict_part = strict
    # Both of Python's readers save the real name.
    check(email.utils.collapse_rfc2231_value(part.get_param("name")) == name + ".mailfile",
          "file part name %r" % (part.get_param("name"),))
    check(strict_part.get_filename() == name + ".mailfile",
          "a standard reader saves %r" % strict_part.get_filename())
    check(part.get_content_type() == "application/octet-stream", "file part type")
    check(part["Content-Transfer-Encoding"] == "base64", "transfer encoding")
    check(not part.defects, "file part defects: %r" % part.defects)
    check_base64_lines(part)

    data = part.get_payload(decode=True)
    encrypted = message["X-QB-Crypt"] == "RC4-56"
    check(encrypted == (pass_phrase is not None), "X-QB-Crypt")
    if encrypted:
        data = rc4(provider_key(pass_phrase), data)
    if part["X-QB-Compress"] == "zlib":
        if sync_flushes is not None:
            # A sync flush ends with an empty stored block: 00 00 FF FF.
            check(data.count(b"\x00\x00\xff\xff") >= sync_flushes, "too few sync flushes")
        inflater = zlib.decompressobj()
        data = inflater.decompress(data) + inflater.flush()
        check(inflater.eof and not inflater.unused_data, "the zlib stream does not end the body")
    else:
        check(sync_flushes is None, "the body is not compressed")
    check(data == expected, "the decoded file differs (%d bytes, %d expected)"
          % (len(data), len(expected)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except CheckFailed as failure:
        print("check_mime: " + str(failure))
        sys.exit(1)
