#!/usr/bin/env bash
# file upload -r of a tree of small files at network latency, beside one pipelined SMTP
# session that sends the same mails: quillbox-cli and the reference both go through loopback
# proxies that delay every chunk (bench/latency_proxy.py, 20 ms each way by default), against
# the project's own Dovecot and Postfix (Release build).
#   bash bench/tree_bench.sh [files] [delay_ms] [bytes]     (default 1000 20 1024)
# Prints the wall time and the round trips of each, and their ratio (the aim: at most 2).
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-1000}
delay=${2:-20}
bytes=${3:-1024}
source bench/bench_servers.sh
bench_build quillbox-cli
bench_servers qbtree
python3 scripts/mailserver.py add-user "$servers" tree bench-pw-4 >/dev/null
user=tree@example.test
bench_proxy "$(get POP3_PORT)" "$delay" "$root/pop3-stats"
pop3_proxy=$proxy_port
bench_proxy "$(get SMTP_NO_STARTTLS_PORT)" "$delay" "$root/smtp-stats"
smtp_proxy=$proxy_port
sleep 0.5

doc="$root/bench.qb"
"$cli" folder set "$doc" POP3Server="$host" POP3Port="$pop3_proxy" SMTPServer="$host" \
  SMTPPort="$smtp_proxy" UserName="$user" Password=bench-pw-4 MailAddress="$user" >/dev/null

echo "== a tree of $files files of $bytes bytes in $((files / 50 + 1)) directories"
python3 - "$root/tree" "$files" "$bytes" <<'PY'
import os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    d = os.path.join(root, "dir%02d" % (i // 50))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file%04d.txt" % i), "wb") as f:
        f.write(os.urandom(size // 2).hex().encode()[:size])
PY

trips() { sed -n 's/^round_trips //p' "$root/$1-stats" 2>/dev/null || echo 0; }
connections() { sed -n 's/^connections //p' "$root/$1-stats" 2>/dev/null || echo 0; }

# The same mails as the upload sends, composed beforehand, sent by one pipelined session:
# the end of one mail's data goes in one write with the next mail's MAIL, RCPT and DATA.
mkdir -p "$root/mails"
find "$root/tree" -type f | sort | while read -r path; do
  "$cli" --folder "$doc" mail compose "$path" >"$root/mails/$(basename "$path").eml"
done
smtp_before=$(trips smtp)
start=$(date +%s.%N)
python3 - "$host" "$smtp_proxy" "$user" "$root/mails" <<'PY'
import os, socket, sys
host, port, user, directory = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
s = socket.create_connection((host, port))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
f = s.makefile("rb")
def reply():
    while True:
        line = f.readline()
        if line[3:4] != b"-":
            return line
reply()
s.sendall(b"EHLO bench\r\n"); reply()
envelope = b"MAIL FROM:<%s>\r\nRCPT TO:<%s>\r\nDATA\r\n" % (user.encode(), user.encode())
names = sorted(os.listdir(directory))
s.sendall(envelope)
for i, name in enumerate(names):
    for _ in range(3):
        reply()
    with open(os.path.join(directory, name), "rb") as m:
        body = m.read().replace(b"\r\n.", b"\r\n..")
    if not body.endswith(b"\r\n"):
        body += b"\r\n"
    s.sendall(body + b".\r\n" + (envelope if i + 1 < len(names) else b"QUIT\r\n"))
    reply()
reply()
PY
end=$(date +%s.%N)
sleep 0.3
reference=$(echo "$end - $start" | bc)
reference_trips=$(($(trips smtp) - smtp_before))
printf "reference: one pipelined SMTP session  %8.3f s %6d round trips\n" "$reference" "$reference_trips"

# A fresh mailbox for the upload: the reference's mails go first.
python3 scripts/mailserver.py add-user "$servers" tree2 bench-pw-5 >/dev/null
"$cli" folder set "$doc" UserName=tree2@example.test Password=bench-pw-5 \
  MailAddress=tree2@example.test >/dev/null
smtp_before=$(trips smtp); pop3_before=$(trips pop3)
smtp_connections=$(connections smtp); pop3_connections=$(connections pop3)
start=$(date +%s.%N)
"$cli" -q --folder "$doc" file upload -r "$root/tree/" >/dev/null
end=$(date +%s.%N)
sleep 0.3
upload=$(echo "$end - $start" | bc)
printf "file upload -r                         %8.3f s %6d SMTP and %d POP3 round trips, %d SMTP and %d POP3 connections\n" \
  "$upload" $(($(trips smtp) - smtp_before)) $(($(trips pop3) - pop3_before)) \
  $(($(connections smtp) - smtp_connections)) $(($(connections pop3) - pop3_connections))
printf "ratio                                  %8.2f\n" "$(echo "$upload / $reference" | bc -l)"
