#!/usr/bin/env python3
# An independent pipelined POP3 client, the yardstick of the listing benches:
# USER and PASS in one write, then UIDL, STAT and LIST in one write, then
# every "TOP n 0" at once (the server offers PIPELINING), the answers read in
# order; it parses each header block into its fields, as a listing must.
# Prints the number of messages read and the peak memory is the caller's.
#   pipelined_pop3.py HOST PORT USER PASSWORD
import socket, sys

host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
s = socket.create_connection((host, port))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
f = s.makefile("rb", buffering=1 << 16)


def line():
    text = f.readline()
    if not text:
        raise SystemExit("connection closed")
    return text


def ok():
    text = line()
    if not text.startswith(b"+OK"):
        raise SystemExit("refused: %r" % text)


def multi():
    ok()
    lines = []
    while True:
        text = line()
        if text == b".\r\n":
            return lines
        lines.append(text[1:] if text.startswith(b"..") else text)


ok()
s.sendall(b"USER %s\r\nPASS %s\r\n" % (user.encode(), password.encode()))
ok(); ok()
s.sendall(b"UIDL\r\nSTAT\r\nLIST\r\n")
uidls = multi(); ok(); multi()
numbers = [entry.split()[0] for entry in uidls]
s.sendall(b"".join(b"TOP %s 0\r\n" % n for n in numbers))
headers = []
for _ in numbers:
    fields = {}
    for text in multi():
        if text[:1] in (b" ", b"\t") or b":" not in text:
            continue
        name, _, value = text.partition(b":")
        fields[name.strip().lower()] = value.strip()
    headers.append(fields)
s.sendall(b"QUIT\r\n")
ok()
print(len(headers))
