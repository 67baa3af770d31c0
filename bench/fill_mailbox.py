#!/usr/bin/env python3
# Fills a maildir with stored-file mails for the scale benches: small files
# named file000000.txt..., each signed with the folder key given (as the
# folder's own uploads are), written straight into new/ under the owner of
# the mail directory, so that 50,000 take seconds rather than an SMTP hour.
#   fill_mailbox.py MAILDIR COUNT FOLDER_KEY_HEX [START]
import base64, hashlib, hmac, os, sys, time

box, count, key_hex = sys.argv[1], int(sys.argv[2]), sys.argv[3]
start = int(sys.argv[4]) if len(sys.argv) > 4 else 0
raw_key = bytes.fromhex(key_hex)
digest_key = hmac.new(raw_key, b"Quillbox content digest 1", hashlib.sha256).digest()
tag_key = hmac.new(raw_key, b"Quillbox tag 1", hashlib.sha256).digest()


def b64(data):
    return base64.b64encode(data).decode()


def mail(i, date):
    name = "file%06d.txt" % i
    body = ("stored file %d\n" % i).encode()
    message_id = "<20270101.000000.%012d@bench.example.test>" % i
    content = b64(hmac.new(digest_key, hashlib.sha256(body).hexdigest().encode(),
                           hashlib.sha256).digest())
    signed = ("Quillbox stored file tag 1\nX-QB-Filename: %s\nX-QB-Filesize: %d\n"
              "X-QB-LastUpdate: %s\nDate: %s\nMessage-ID: %s\nX-QB-Crypt: \n"
              "X-QB-Fragment: \nX-QB-Fragment-Filename: \nX-QB-Fragment-LastUpdate: \n"
              "X-QB-Content-Digest: %s\n" % (name, len(body), date, date, message_id, content))
    tag = b64(hmac.new(tag_key, signed.encode(), hashlib.sha256).digest())
    return ("Subject: Quillbox file - %s\r\nFrom: bench@example.test\r\nTo: bench@example.test\r\n"
            "Date: %s\r\nMessage-ID: %s\r\nX-Mailer: Quillbox [1.3.0]\r\nX-QB-Filename: %s\r\n"
            "X-QB-Filesize: %d\r\nX-QB-LastUpdate: %s\r\nMime-Version: 1.0\r\n"
            "X-QB-Content-Digest: %s\r\nX-QB-Tag: %s\r\n"
            "Content-Type: application/octet-stream; name=\"%s.mailfile\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n%s\r\n"
            % (name, date, message_id, name, len(body), date, content, tag, name,
               b64(body))).encode()


owner = os.stat(os.path.dirname(box.rstrip("/")))
for sub in ("", "tmp", "new", "cur"):
    path = os.path.join(box, sub)
    if not os.path.isdir(path):
        os.mkdir(path, 0o700)
        os.chown(path, owner.st_uid, owner.st_gid)
date = "Fri, 01 Jan 2027 00:00:00 +0000"
stamp = int(time.time())
for i in range(start, start + count):
    name = "%d.M%dP%d.qbbench" % (stamp, i, os.getpid())
    path = os.path.join(box, "new", name)
    with open(path, "wb") as f:
        f.write(mail(i, date))
    os.chown(path, owner.st_uid, owner.st_gid)
