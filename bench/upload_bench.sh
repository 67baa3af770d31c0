#!/usr/bin/env bash
# Many small uploads until the server has confirmed every one:
# `quillbox-cli file upload -r DIR` beside an independent pipelined client
# (Python sockets, same run) that sends the same composed mails over one SMTP
# session, pipelined as RFC 2920 allows (the end of one mail's data goes out
# with the next mail's MAIL, RCPT and DATA: one round trip a mail), and then
# looks for them with POP3 passes (USER and PASS after CAPA, UIDL, every
# TOP n 0 in one window) until each Message-ID is there.
#   bash bench/upload_bench.sh [files] [delay_ms] [bytes]   (default 500 20 1024)
# delay_ms 0 runs on loopback without the proxy, else every chunk is delayed
# that long each way (bench/latency_proxy.py). QB_BENCH_ROUNDS rounds
# (default 3), interleaved; the medians are compared with two goals:
#   quillbox / (SMTP session + POP3 pass) <= 2   (issue: uploads until confirmed)
#   quillbox / SMTP session alone         <= 2   (issue: file upload -r, 1,000 files at 20 ms)
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-500}
delay=${2:-20}
bytes=${3:-1024}
rounds=${QB_BENCH_ROUNDS:-3}
source bench/bench_servers.sh
bench_build quillbox-cli
bench_servers qbupload
python3 scripts/mailserver.py add-user "$servers" uploads bench-pw-5 >/dev/null
user=uploads@example.test
pop3_port=$(get POP3_PORT)
smtp_port=$(get SMTP_NO_STARTTLS_PORT)
if [ "$delay" -gt 0 ]; then
  for side in pop3 smtp; do
    target=$pop3_port
    [ "$side" = smtp ] && target=$smtp_port
    bench_proxy "$target" "$delay" "$root/$side-stats"
    eval "${side}_port=$proxy_port"
  done
  sleep 0.5
fi

doc="$root/bench.qb"
"$cli" folder set "$doc" POP3Server="$host" POP3Port="$pop3_port" SMTPServer="$host" \
  SMTPPort="$smtp_port" UserName="$user" Password=bench-pw-5 MailAddress="$user" >/dev/null

echo "== $files files of $bytes bytes, ${delay} ms each way, $rounds rounds"
src="$root/tree"
mkdir -p "$src" "$root/mails"
python3 - "$src" "$files" "$bytes" <<'PY'
import os, random, sys
src, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(26)
for i in range(count):
    with open(os.path.join(src, "file%05d.bin" % i), "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(size)))
PY
for f in "$src"/*; do "$cli" mail compose "$f" >"$root/mails/$(basename "$f").eml"; done

empty_box() {  # over POP3 (straight to the server), so that its index agrees
  python3 - "$host" "$(get POP3_PORT)" "$user" bench-pw-5 <<'PY'
import poplib, sys
pop = poplib.POP3(sys.argv[1], int(sys.argv[2]))
pop.user(sys.argv[3]); pop.pass_(sys.argv[4])
for n in range(1, pop.stat()[0] + 1):
    pop.dele(n)
pop.quit()
PY
  rm -f "$TMPDIR"/Quillbox-*/"$user"/pop3-headers 2>/dev/null || true
}

reference() {
  python3 - "$host" "$smtp_port" "$pop3_port" "$user" bench-pw-5 "$root/mails" <<'PY'
import os, re, socket, sys, time
host, smtp_port, pop3_port, user, password, folder = sys.argv[1:7]
mails = []
for name in sorted(os.listdir(folder)):
    data = open(os.path.join(folder, name), "rb").read()
    mails.append(data)
ids = {re.search(rb"^Message-ID: *(<[^>]*>)", m, re.M | re.I).group(1) for m in mails}

def lines(sock):
    buffer = b""
    while True:
        while b"\n" not in buffer:
            chunk = sock.recv(65536)
            if not chunk:
                raise EOFError
            buffer += chunk
        line, buffer = buffer.split(b"\n", 1)
        yield line + b"\n"

def reply(read):
    while True:
        line = next(read)
        if line[3:4] != b"-":
            return int(line[:3])

s = socket.create_connection((host, int(smtp_port)))
read = lines(s)
assert reply(read) == 220
s.sendall(b"EHLO bench\r\n")
assert reply(read) == 250
envelope = b"MAIL FROM:<%s>\r\nRCPT TO:<%s>\r\nDATA\r\n" % (user.encode(), user.encode())
s.sendall(envelope)
for i, mail in enumerate(mails):
    assert [reply(read) for _ in range(3)] == [250, 250, 354]
    body = mail if mail.endswith(b"\r\n") else mail + b"\r\n"
    s.sendall(body + b".\r\n" + (envelope if i + 1 < len(mails) else b"QUIT\r\n"))
    assert reply(read) == 250
assert reply(read) == 221
s.close()

def pass_finds():
    p = socket.create_connection((host, int(pop3_port)))
    read = lines(p)
    def status():
        line = next(read)
        assert line.startswith(b"+OK"), line
    def multi():
        status()
        out = []
        while True:
            line = next(read)
            if line in (b".\r\n", b".\n"):
                return out
            out.append(line)
    status()
    p.sendall(b"CAPA\r\n")
    multi()
    p.sendall(b"USER %s\r\nPASS %s\r\nUIDL\r\n" % (user.encode(), password.encode()))
    status(); status()
    numbers = [l.split()[0] for l in multi()]
    p.sendall(b"".join(b"TOP %s 0\r\n" % n for n in numbers) + b"QUIT\r\n")
    found = set()
    for _ in numbers:
        for line in multi():
            m = re.match(rb"Message-ID: *(<[^>]*>)", line, re.I)
            if m:
                found.add(m.group(1))
    status()
    p.close()
    return ids <= found

while not pass_finds():
    time.sleep(0.05)
PY
}

smtp_only() {  # the same session, without looking for the mails afterwards
  python3 - "$host" "$smtp_port" "$user" "$root/mails" <<'PY'
import os, socket, sys
host, port, user, folder = sys.argv[1:5]
mails = [open(os.path.join(folder, n), "rb").read() for n in sorted(os.listdir(folder))]
s = socket.create_connection((host, int(port)))
f = s.makefile("rb")
def reply():
    while True:
        line = f.readline()
        if line[3:4] != b"-":
            return int(line[:3])
assert reply() == 220
s.sendall(b"EHLO bench\r\n"); assert reply() == 250
envelope = b"MAIL FROM:<%s>\r\nRCPT TO:<%s>\r\nDATA\r\n" % (user.encode(), user.encode())
s.sendall(envelope)
for i, mail in enumerate(mails):
    assert [reply() for _ in range(3)] == [250, 250, 354]
    body = mail if mail.endswith(b"\r\n") else mail + b"\r\n"
    s.sendall(body + b".\r\n" + (envelope if i + 1 < len(mails) else b"QUIT\r\n"))
    assert reply() == 250
assert reply() == 221
PY
}

quillbox() { "$cli" --folder "$doc" file upload -r "$src" >/dev/null; }

seconds() {  # command...: wall seconds
  local start end
  empty_box
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: >"$root/q"; : >"$root/r"; : >"$root/s"
for round in $(seq "$rounds"); do
  q=$(seconds quillbox)
  r=$(seconds reference)
  s=$(seconds smtp_only)
  echo "$q" >>"$root/q"; echo "$r" >>"$root/r"; echo "$s" >>"$root/s"
  printf "round %d: quillbox %.3f s, SMTP session + POP3 pass %.3f s, SMTP session alone %.3f s\n" \
    "$round" "$q" "$r" "$s"
done
q=$(median <"$root/q"); r=$(median <"$root/r"); s=$(median <"$root/s")
verdict() { awk -v a="$1" -v b="$2" -v goal="$3" \
  'BEGIN { ratio = a / b; printf "%.2fx (goal at most %.1fx): %s\n", ratio, goal, ratio <= goal ? "met" : "not met" }'; }
printf "median: quillbox %.3f s, reference %.3f s, SMTP alone %.3f s\n" "$q" "$r" "$s"
echo "until confirmed, against SMTP session + POP3 pass: $(verdict "$q" "$r" 2)"
echo "against the SMTP session alone:                   $(verdict "$q" "$s" 2)"
