#!/usr/bin/env python3
"""Sends one ordinary (non-Quillbox) mail over SMTP, as another mail client
would, and prints its Message-ID.

    send_plain_mail.py --port N --to ADDRESS [--host H] [--from ADDRESS]
                       [--subject TEXT] [--subject-charset iso-2022-jp|utf-8]
                       [--body TEXT | --body-file PATH | --raw-file PATH]

--raw-file sends the file's bytes as the whole mail, as they stand (a mail
another program made, e.g. `quillbox-cli mail compose`), and prints nothing.

A Subject outside ASCII goes out as an encoded word of the chosen charset
(ISO-2022-JP by default, as Japanese mail clients write it); a body outside
ASCII as UTF-8 in base64.
"""

import argparse
import base64
import email.header
import email.utils
import smtplib
import sys


def build_message(sender, to, subject, charset, body):
    domain = to.rpartition("@")[2] or "localhost"
    message_id = email.utils.make_msgid(domain=domain)
    if subject.isascii():
        subject_field = subject
    else:
        # Upper-case charset and encoding, as the usual Japanese clients write.
        subject_field = email.header.Header(subject, charset).encode()
        subject_field = subject_field.replace(
            "=?%s?b?" % charset, "=?%s?B?" % charset.upper())
    lines = [
        "From: " + sender,
        "To: " + to,
        "Subject: " + subject_field,
        "Date: " + email.utils.formatdate(localtime=True),
        "Message-ID: " + message_id,
        "MIME-Version: 1.0",
    ]
    if body.isascii():
        lines += ["Content-Type: text/plain; charset=us-ascii",
                  "Content-Transfer-Encoding: 7bit", ""]
        lines += body.splitlines()
    else:
        lines += ["Content-Type: text/plain; charset=utf-8",
                  "Content-Transfer-Encoding: base64", ""]
        lines += base64.encodebytes(body.encode("utf-8")).decode().splitlines()
    return message_id, ("\r\n".join(lines) + "\r\n").encode("ascii")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--to", required=True)
    parser.add_argument("--from", dest="sender", default="someone@example.test")
    parser.add_argument("--subject", default="A plain mail")
    parser.add_argument("--subject-charset", default="iso-2022-jp",
                        choices=["iso-2022-jp", "utf-8"])
    body = parser.add_mutually_exclusive_group()
    body.add_argument("--body", default="Hello.\n")
    body.add_argument("--body-file")
    body.add_argument("--raw-file")
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()

    if args.raw_file:
        with open(args.raw_file, "rb") as f:
            data = f.read()
        with smtplib.SMTP(args.host, args.port, timeout=args.timeout) as smtp:
            smtp.sendmail(args.sender, [args.to], data)
        return 0
    text = args.body
    if args.body_file:
        with open(args.body_file, encoding="utf-8") as f:
            text = f.read()
    message_id, data = build_message(args.sender, args.to, args.subject,
                                     args.subject_charset, text)
    with smtplib.SMTP(args.host, args.port, timeout=args.timeout) as smtp:
        smtp.sendmail(args.sender, [args.to], data)
    print(message_id)
    return 0


if __name__ == "__main__":
    sys.exit(main())
