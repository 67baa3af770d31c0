#!/usr/bin/env bash
# The mounted folder beside the file commands, against the project's own Dovecot and Postfix
# (Release build): cp of one large file into the mount (and sync FILE, which waits for the
# server's confirmation) and out of a fresh mount, beside `file upload` and `file download` of the
# same file; then a warm `ls -l` of many stored files through a loopback proxy that delays POP3 by
# 20 ms each way and counts round trips (bench/latency_proxy.py), beside `ls -l` of a local
# directory with the same files.
#   bash bench/mount_bench.sh [megabytes] [files]     (default 100 1000)
# Prints the figures and, for each promise, "met" or "not met": cp in and out at least 0.8x the
# speed of the file commands; the warm ls -l makes no round trip and takes at most 20x the local one.
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-100}
files=${2:-1000}
source bench/bench_servers.sh
bench_build quillbox-cli
mount_pid=
bench_before_cleanup() {
  mountpoint -q "${mnt:-}" 2>/dev/null && fusermount3 -u -z "$mnt" || true
  [ -n "$mount_pid" ] && kill "$mount_pid" 2>/dev/null || true
}
bench_servers qbmount
mnt="$root/mnt"
python3 scripts/mailserver.py add-user "$servers" mountbench bench-pw-4 >/dev/null
mkdir -p "$mnt"
pop3_port=$(get POP3_PORT)
user=mountbench@example.test
doc="$root/bench.qb"
folder_set() {  # POP3 port
  "$cli" folder set "$doc" POP3Server="$host" POP3Port="$1" SMTPServer="$host" \
    SMTPPort="$(get SMTP_NO_STARTTLS_PORT)" UserName="$user" Password=bench-pw-4 \
    MailAddress="$user" >/dev/null
}
folder_set "$pop3_port"

TIMEFORMAT=%R
# The wall seconds of a command, its output dropped.
seconds() { { time "$@" >/dev/null 2>&1; } 2>&1; }
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
verdict() { python3 -c "print('met' if $1 else 'not met')"; }
mount_folder() {  # extra options
  "$cli" -q mount "$doc" "$mnt" "$@" 2>>"$root/mount.log" &
  mount_pid=$!
  for _ in $(seq 1800); do mountpoint -q "$mnt" && return; sleep 0.1; done
  echo "not mounted:" >&2
  tail -5 "$root/mount.log" >&2
  exit 1
}
unmount_folder() {
  kill -TERM "$mount_pid"
  wait "$mount_pid" || true
  mount_pid=
}

echo "== $megabytes MB: cp into and out of the mount beside file upload and file download"
head -c "${megabytes}M" /dev/urandom >"$root/big.bin"
upload=$(seconds "$cli" -q --folder "$doc" file upload "$root/big.bin")
download=$(seconds "$cli" -q --folder "$doc" file download big.bin -o "$root/down.bin")
"$cli" -q --folder "$doc" file delete big.bin
mount_folder --settle 0
# sync FILE is fsync: it returns once the server confirmed the file.
copy_in=$(seconds sh -c "cp '$root/big.bin' '$mnt/big.bin' && sync '$mnt/big.bin'")
unmount_folder
mount_folder
copy_out=$(seconds cp "$mnt/big.bin" "$root/out.bin")
unmount_folder
cmp "$root/big.bin" "$root/out.bin"
in_ratio=$(ratio "$upload" "$copy_in")
out_ratio=$(ratio "$download" "$copy_out")
echo "file upload ${upload} s, cp + sync into the mount ${copy_in} s: ${in_ratio}x ($(verdict "$in_ratio >= 0.8"))"
echo "file download ${download} s, cp out of the mount ${copy_out} s: ${out_ratio}x ($(verdict "$out_ratio >= 0.8"))"

echo "== $files stored files: a warm ls -l through the latency proxy beside a local ls -l"
"$cli" -q --folder "$doc" file delete big.bin
mkdir -p "$root/many"
for i in $(seq -w 1 "$files"); do echo "stored file $i" >"$root/many/file$i.txt"; done
"$cli" -q --folder "$doc" file upload "$root"/many/*
stats="$root/proxy-stats"
bench_proxy "$pop3_port" 20 "$stats"
python3 - "$proxy_port" <<'PY'
import socket, sys, time
for _ in range(100):
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()
        break
    except OSError:
        time.sleep(0.1)
PY
folder_set "$proxy_port"
mount_folder --refresh 3600
ls -l "$mnt" >/dev/null  # warm
before=$(sed -n 's/^round_trips //p' "$stats")
mounted=$(seconds sh -c "for i in 1 2 3 4 5; do ls -l '$mnt'; done")
after=$(sed -n 's/^round_trips //p' "$stats")
unmount_folder
ls -l "$root/many" >/dev/null
local_ls=$(seconds sh -c "for i in 1 2 3 4 5; do ls -l '$root/many'; done")
trips=$((after - before))
ls_ratio=$(ratio "$mounted" "$local_ls")
echo "warm ls -l of $files files, 5 times: mount ${mounted} s, local ${local_ls} s: ${ls_ratio}x ($(verdict "$ls_ratio <= 20"))"
echo "round trips the proxy counted during them: $trips ($(verdict "$trips == 0"))"
