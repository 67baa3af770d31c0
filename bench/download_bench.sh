#!/usr/bin/env bash
# Many downloads at network latency: `quillbox-cli file download --all -o DIR`
# beside an independent pipelined POP3 client (Python sockets, same run) that
# logs in, lists by UIDL and asks RETR for every message in windows of at
# most 64 KiB of commands, writing each message to a file.
#   bash bench/download_bench.sh [files] [delay_ms] [bytes]   (default 500 20 1024)
# delay_ms 0 runs on loopback without the proxy. QB_BENCH_ROUNDS rounds
# (default 3), interleaved; the medians are compared with the goal
#   quillbox / pipelined client <= 2
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-500}
delay=${2:-20}
bytes=${3:-1024}
rounds=${QB_BENCH_ROUNDS:-3}
source bench/bench_servers.sh
bench_build quillbox-cli
bench_servers qbdownload
python3 scripts/mailserver.py add-user "$servers" downloads bench-pw-7 >/dev/null
user=downloads@example.test
pop3_port=$(get POP3_PORT)
if [ "$delay" -gt 0 ]; then
  bench_proxy "$pop3_port" "$delay" "$root/stats"
  pop3_port=$proxy_port
  sleep 0.5
fi
doc="$root/bench.qb"
"$cli" folder set "$doc" POP3Server="$host" POP3Port="$pop3_port" SMTPServer="$host" \
  SMTPPort="$(get SMTP_NO_STARTTLS_PORT)" UserName="$user" Password=bench-pw-7 MailAddress="$user" >/dev/null

echo "== $files stored files of $bytes bytes, ${delay} ms each way, $rounds rounds"
mkdir -p "$root/src"
python3 - "$cli" "$root" "$host" "$(get SMTP_PORT)" "$user" "$files" "$bytes" "$(get MAIL_DIR)/$user" <<'PY'
import os, random, smtplib, subprocess, sys, time
cli, root, host, port, user, count, size, box = sys.argv[1:9]
count, size = int(count), int(size)
rng = random.Random(27)
smtp = smtplib.SMTP(host, int(port))
for i in range(count):
    path = "%s/src/file%05d.bin" % (root, i)
    with open(path, "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(size)))
    smtp.sendmail(user, [user], subprocess.run([cli, "mail", "compose", path], check=True,
                                               capture_output=True).stdout)
smtp.quit()
end = time.time() + 300
while time.time() < end:
    n = sum(len(os.listdir(os.path.join(box, d))) for d in ("new", "cur")
            if os.path.isdir(os.path.join(box, d)))
    if n >= count:
        break
    time.sleep(0.2)
PY

reference() {  # target directory
  python3 - "$host" "$pop3_port" "$user" bench-pw-7 "$1" <<'PY'
import os, socket, sys
host, port, user, password, target = sys.argv[1:6]
s = socket.create_connection((host, int(port)))
f = s.makefile("rb")
def status():
    line = f.readline()
    assert line.startswith(b"+OK"), line
def multi(out=None):
    status()
    lines = []
    while True:
        line = f.readline()
        if line in (b".\r\n", b".\n"):
            return lines
        if out is not None:
            out.write(line[1:] if line.startswith(b"..") else line)
        else:
            lines.append(line)
status()
s.sendall(b"CAPA\r\n"); multi()
s.sendall(b"USER %s\r\nPASS %s\r\nUIDL\r\n" % (user.encode(), password.encode()))
status(); status()
numbers = [l.split()[0] for l in multi()]
sent = 0
for done in range(len(numbers)):
    while sent < len(numbers) and sent - done < 4096:
        window = []
        while sent < len(numbers) and sent - done < 4096 and len(window) < 512:
            window.append(b"RETR %s\r\n" % numbers[sent])
            sent += 1
        s.sendall(b"".join(window))
    with open(os.path.join(target, numbers[done].decode() + ".eml"), "wb") as out:
        multi(out)
s.sendall(b"QUIT\r\n"); status()
PY
}

quillbox() { "$cli" --folder "$doc" file download --all -o "$1" >/dev/null; }

seconds() {  # command...: wall seconds, into a fresh directory
  local start end dir="$root/out-$RANDOM$RANDOM"
  mkdir -p "$dir"
  start=$(date +%s.%N)
  "$@" "$dir"
  end=$(date +%s.%N)
  local got
  got=$(find "$dir" -type f | wc -l)
  [ "$got" -eq "$files" ] || { echo "$1 wrote $got files of $files" >&2; exit 1; }
  rm -rf "$dir"
  echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

"$cli" --folder "$doc" file list >/dev/null  # the header cache, as after any listing
: >"$root/q"; : >"$root/r"
for round in $(seq "$rounds"); do
  q=$(seconds quillbox)
  r=$(seconds reference)
  echo "$q" >>"$root/q"; echo "$r" >>"$root/r"
  printf "round %d: quillbox %.3f s, pipelined client %.3f s\n" "$round" "$q" "$r"
done
q=$(median <"$root/q"); r=$(median <"$root/r")
awk -v a="$q" -v b="$r" 'BEGIN { ratio = a / b;
  printf "median: quillbox %.3f s, pipelined client %.3f s: %.2fx (goal at most 2.0x): %s\n",
         a, b, ratio, ratio <= 2 ? "met" : "not met" }'
