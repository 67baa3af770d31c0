#!/usr/bin/env bash
# The IMAP folder at network latency: bench/ImapSessionBench (the mailbox side
# of the store, Release build) through the loopback proxy of
# bench/latency_proxy.py, against the project's own Dovecot, beside bare
# IMAP clients written with Python's imaplib in the same run.
#   bash bench/imap_latency_bench.sh [files] [delay_ms] [upload_mib]   (default 1000 20 10)
# Prints wall times and the round trips the proxy counted for: a bare
# UID FETCH listing, the session's listing cold and warm (nothing changed:
# SELECT with QRESYNC), a bare APPEND of a stored-file mail of upload_mib MiB
# and the session's upload of the same file until the server named the new
# mail (APPENDUID).
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-1000}
delay=${2:-20}
mib=${3:-10}
source bench/bench_servers.sh
bench_build quillbox-cli ImapSessionBench
session=$PWD/$build/bench/ImapSessionBench
bench_servers qbimaplatency
python3 scripts/mailserver.py add-user "$servers" imaplatency bench-pw-4 >/dev/null
imap_port=$(get IMAP_PORT)
user=imaplatency@example.test
password=bench-pw-4

stats="$root/proxy-stats"
bench_proxy "$imap_port" "$delay" "$stats"

echo "== filling the IMAP folder with $files stored files"
mkdir -p "$root/src"
python3 - "$cli" "$root" "$host" "$imap_port" "$user" "$password" "$files" <<'PY'
import imaplib, subprocess, sys
cli, root, host, port, user, password, count = sys.argv[1:8]
imap = imaplib.IMAP4(host, int(port))
imap.login(user, password)
imap.create("Quillbox")
for i in range(int(count)):
    path = "%s/src/file%04d.txt" % (root, i)
    with open(path, "w") as f:
        f.write("stored file %d\n" % i)
    mail = subprocess.run([cli, "mail", "compose", path], check=True, capture_output=True).stdout
    imap.append("Quillbox", r"(\Seen)", None, mail)
imap.logout()
PY
head -c $((mib << 20)) /dev/urandom | base64 >"$root/upload.txt"
"$cli" mail compose "$root/upload.txt" >"$root/upload.eml"

round_trips() { sed -n 's/^round_trips //p' "$stats"; }
# Runs a command through the proxy: "<seconds> s, <round trips> round trips".
measure() {
  local before after start end
  before=$(round_trips 2>/dev/null || echo 0)
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  sleep 0.3  # the proxy writes its totals once the connection is closed
  after=$(round_trips)
  echo $((after - before)) >"$root/last-trips"
  printf "%8.3f s %6d round trips" "$(echo "$end - $start" | bc)" $((after - before))
}
last() { cat "$root/last-trips"; }

reference() {  # what: login | fetch | append FILE
  python3 - "$host" "$proxy_port" "$user" "$password" "$@" <<'PY'
# A bare client: LOGIN, then (fetch) SELECT and one UID FETCH of the
# listing's fields, or (append) one APPEND of the mail with LITERAL+, LOGOUT.
import imaplib, sys
host, port, user, password, what = sys.argv[1:6]
imap = imaplib.IMAP4(host, int(port))
imap.login(user, password)
if what == "fetch":
    imap.select("Quillbox")
    imap.uid("FETCH", "1:*", "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE "
             "MESSAGE-ID CONTENT-TYPE X-QB-FILENAME X-QB-FILESIZE X-QB-LASTUPDATE X-QB-CRYPT "
             "X-QB-CONTENT-DIGEST X-QB-TAG X-QB-FRAGMENT X-QB-FRAGMENT-FILENAME "
             "X-QB-FRAGMENT-LASTUPDATE)])")
elif what == "append":
    with open(sys.argv[6], "rb") as f:
        imap.append("Quillbox", r"(\Seen)", None, f.read())
imap.logout()
PY
}

cache="$root/imap-cache"
echo "== through the proxy, ${delay} ms each way"
echo "bare login and logout         $(measure reference login)"
login_trips=$(last)
echo "bare UID FETCH listing        $(measure reference fetch)"
echo "listing, cold                 $(measure "$session" list "$host" "$proxy_port" "$user" "$password" "$cache")"
echo "listing, warm (nothing new)   $(measure "$session" list "$host" "$proxy_port" "$user" "$password" "$cache")"
echo "  (the bare login and logout alone: $login_trips round trips)"
"$session" list "$host" "$proxy_port" "$user" "$password" "$cache"
echo "bare APPEND of $mib MiB file   $(measure reference append "$root/upload.eml")"
echo "upload until confirmed        $(measure "$session" upload "$host" "$proxy_port" "$user" "$password" "$root/upload.txt")"
echo "upload, compressed (spooled)  $(measure "$session" upload "$host" "$proxy_port" "$user" "$password" "$root/upload.txt" compress)"
