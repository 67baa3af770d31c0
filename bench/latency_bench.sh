#!/usr/bin/env bash
# The folder at network latency: quillbox-cli through a loopback proxy that
# delays every chunk (bench/latency_proxy.py, 20 ms each way by default),
# against the project's own Dovecot and Postfix (Release build), beside a
# pipelined reference client written with Python's sockets in the same run.
#   bash bench/latency_bench.sh [files] [delay_ms]     (default 1000 20)
# Prints wall times and the round trips the proxy counted for: the reference
# listing, quillbox's listing with a cold and a warm header cache, the
# download of one file beside a bare POP3 download of it, and the deletion of
# one file; then, without the proxy, the time of a warm listing command.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-1000}
delay=${2:-20}
source bench/bench_servers.sh
bench_build quillbox-cli
bench_servers qblatency
python3 scripts/mailserver.py add-user "$servers" latency bench-pw-3 >/dev/null
pop3_port=$(get POP3_PORT)
smtp_port=$(get SMTP_NO_STARTTLS_PORT)
user=latency@example.test

stats="$root/proxy-stats"
bench_proxy "$pop3_port" "$delay" "$stats"

doc="$root/bench.qb"
folder_set() {  # POP3 port
  "$cli" folder set "$doc" POP3Server="$host" POP3Port="$1" SMTPServer="$host" \
    SMTPPort="$smtp_port" UserName="$user" Password=bench-pw-3 MailAddress="$user" >/dev/null
}

echo "== filling the mailbox with $files stored files"
mkdir -p "$root/src"
python3 - "$cli" "$root" "$host" "$(get SMTP_PORT)" "$user" "$files" <<'PY'
import smtplib, subprocess, sys
cli, root, host, port, user, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], int(sys.argv[6])
smtp = smtplib.SMTP(host, port)
for i in range(count):
    path = "%s/src/file%04d.txt" % (root, i)
    with open(path, "w") as f:
        f.write("stored file %d\n" % i)
    mail = subprocess.run([cli, "mail", "compose", path], check=True, capture_output=True).stdout
    smtp.sendmail(user, [user], mail)
smtp.quit()
PY
python3 - "$(get MAIL_DIR)/$user" "$files" <<'PY'
import os, sys, time
box, count = sys.argv[1], int(sys.argv[2])
end = time.time() + 120
while time.time() < end:
    n = sum(len(os.listdir(os.path.join(box, d))) for d in ("new", "cur") if os.path.isdir(os.path.join(box, d)))
    if n >= count:
        break
    time.sleep(0.2)
PY

round_trips() { sed -n 's/^round_trips //p' "$stats"; }
# Runs a command through the proxy: "<seconds> s, <round trips> round trips".
measure() {
  local before after start end
  before=$(round_trips)
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  sleep 0.3  # the proxy writes its totals once the connection is closed
  after=$(round_trips)
  echo $((after - before)) >"$root/last-trips"
  printf "%8.3f s %6d round trips" "$(echo "$end - $start" | bc)" $((after - before))
}
last() { cat "$root/last-trips"; }

reference_list() {
  python3 - "$host" "$proxy_port" "$user" bench-pw-3 <<'PY'
# A pipelined POP3 client: UIDL, STAT and LIST in one write, then every
# TOP n 0 at once (Dovecot offers PIPELINING), replies read in order.
import socket, sys
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
s = socket.create_connection((host, port))
f = s.makefile("rb")
def line(): return f.readline()
def multi():
    assert line().startswith(b"+OK")
    lines = []
    while True:
        l = line()
        if l in (b".\r\n", b".\n"): return lines
        lines.append(l)
line()
s.sendall(b"USER %s\r\n" % user.encode()); line()
s.sendall(b"PASS %s\r\n" % password.encode()); line()
s.sendall(b"UIDL\r\nSTAT\r\nLIST\r\n")
uidls = multi(); line(); multi()
numbers = [l.split()[0] for l in uidls]
s.sendall(b"".join(b"TOP %s 0\r\n" % n for n in numbers))
for _ in numbers: multi()
s.sendall(b"QUIT\r\n"); line()
PY
}

reference_download() {  # number
  python3 - "$host" "$proxy_port" "$user" bench-pw-3 "$1" <<'PY'
# The download alone: log in, UIDL, RETR of one message, QUIT.
import poplib, sys
pop = poplib.POP3(sys.argv[1], int(sys.argv[2]))
pop.user(sys.argv[3]); pop.pass_(sys.argv[4])
pop.uidl(); pop.retr(int(sys.argv[5])); pop.quit()
PY
}

cache="$TMPDIR/Quillbox-$(id -u)/$user/pop3-headers"
folder_set "$proxy_port"
echo "== through the proxy, ${delay} ms each way"
echo "reference pipelined listing   $(measure reference_list)"
ref_trips=$(last)
rm -f "$cache"
echo "file list, cold cache         $(measure "$cli" --folder "$doc" file list)"
echo "file list, warm cache         $(measure "$cli" --folder "$doc" file list)"
list_trips=$(last)
echo "bare POP3 download of one     $(measure reference_download 1)"
alone_trips=$(last)
out="$root/out"
mkdir -p "$out"
echo "file download of one          $(measure "$cli" --folder "$doc" file download file0000.txt -o "$out")"
echo "  (the download alone + $(($(last) - alone_trips)) round trips)"
echo "file delete of one            $(measure "$cli" --folder "$doc" file delete file0001.txt)"
echo "  (a warm listing is $list_trips round trips; the reference listing $ref_trips)"

folder_set "$pop3_port"
echo "== without the proxy"
"$cli" --folder "$doc" file list >/dev/null
start=$(date +%s.%N)
for _ in 1 2 3 4 5 6 7 8 9 10; do "$cli" --folder "$doc" file list >/dev/null; done
end=$(date +%s.%N)
printf "file list, warm cache: %.1f ms per command (10 runs)\n" "$(echo "($end - $start) * 100" | bc)"
