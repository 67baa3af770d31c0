#!/usr/bin/env bash
# The listing at scale: `quillbox-cli file list` of 1,000 / 10,000 / 50,000
# stored files (signed with the folder's key, as its own uploads are) against
# the project's own Dovecot (Release build), cold (no header cache) and warm,
# on loopback and through bench/latency_proxy.py, beside an independent
# pipelined POP3 client (bench/pipelined_pop3.py) in the same rounds.
#   bash bench/scale_bench.sh [counts] [delay_ms] [rounds]
#        (default "1000 10000 50000" 20 3)
# Prints for each count and path the medians of interleaved rounds, the
# ratios against the goals (cold at most 1.2x the pipelined client on
# loopback and 1.5x through the proxy, warm at most 1.2x, peak memory at
# 50,000 under 64 MiB, the larger of cold and warm) and met / not met.
set -euo pipefail
cd "$(dirname "$0")/.."
counts=${1:-"1000 10000 50000"}
delay=${2:-20}
rounds=${3:-3}
source bench/bench_servers.sh
bench_build quillbox-cli
bench_servers qbscale
python3 scripts/mailserver.py add-user "$servers" scale bench-pw-4 >/dev/null
pop3_port=$(get POP3_PORT)
user=scale@example.test
box="$(get MAIL_DIR)/$user"
key=$(python3 -c 'import secrets; print(secrets.token_hex(32))')

bench_proxy "$pop3_port" "$delay" "$root/proxy-stats"

doc="$root/bench.qb"
"$cli" folder set "$doc" POP3Server="$host" POP3Port="$pop3_port" SMTPServer="$host" \
  SMTPPort="$(get SMTP_PORT)" UserName="$user" Password=bench-pw-4 MailAddress="$user" \
  FolderKey="$key" >/dev/null
cache="$TMPDIR/Quillbox-$(id -u)/$user/pop3-headers"

# "<seconds> <peak KiB>" of one command.
timed() {
  /usr/bin/time -f "%e %M" -o "$root/time" "$@" >/dev/null
  cat "$root/time"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
verdict() {  # value goal
  if awk -v v="$1" -v g="$2" 'BEGIN {exit !(v <= g)}'; then echo met; else echo "NOT met"; fi
}

filled=0
for count in $counts; do
  python3 bench/fill_mailbox.py "$box" $((count - filled)) "$key" "$filled"
  filled=$count
  # Dovecot indexes the new mails once, outside the measured rounds.
  python3 bench/pipelined_pop3.py "$host" "$pop3_port" "$user" bench-pw-4 >/dev/null
  for path in loopback proxy; do
    port=$pop3_port
    goal_cold=1.2
    if [ "$path" = proxy ]; then port=$proxy_port; goal_cold=1.5; fi
    "$cli" folder set "$doc" POP3Port="$port" >/dev/null
    : >"$root/ref"; : >"$root/cold"; : >"$root/warm"; : >"$root/peak-cold"; : >"$root/peak-warm"
    for _ in $(seq "$rounds"); do
      timed python3 bench/pipelined_pop3.py "$host" "$port" "$user" bench-pw-4 |
        cut -d' ' -f1 >>"$root/ref"
      rm -f "$cache"
      read -r seconds kib < <(timed "$cli" --folder "$doc" file list)
      echo "$seconds" >>"$root/cold"; echo "$kib" >>"$root/peak-cold"
      read -r seconds kib < <(timed "$cli" --folder "$doc" file list)
      echo "$seconds" >>"$root/warm"; echo "$kib" >>"$root/peak-warm"
    done
    ref=$(median <"$root/ref"); cold=$(median <"$root/cold"); warm=$(median <"$root/warm")
    peak_cold=$(sort -n "$root/peak-cold" | tail -1)
    peak_warm=$(sort -n "$root/peak-warm" | tail -1)
    peak=$((peak_cold > peak_warm ? peak_cold : peak_warm))
    cold_ratio=$(echo "scale=2; $cold / $ref" | bc)
    warm_ratio=$(echo "scale=2; $warm / $ref" | bc)
    where=$path
    [ "$path" = proxy ] && where="${delay} ms each way"
    printf "%6d files, %-16s pipelined client %7.3f s | cold %7.3f s = %4.2fx (goal %s: %s) | warm %7.3f s = %4.2fx (goal 1.2: %s) | peak cold %5.1f / warm %5.1f MiB\n" \
      "$count" "$where" "$ref" "$cold" "$cold_ratio" "$goal_cold" "$(verdict "$cold_ratio" "$goal_cold")" \
      "$warm" "$warm_ratio" "$(verdict "$warm_ratio" 1.2)" "$(echo "scale=1; $peak_cold / 1024" | bc)" \
      "$(echo "scale=1; $peak_warm / 1024" | bc)"
    if [ "$count" -ge 50000 ]; then
      echo "        peak memory at $count: $(echo "scale=1; $peak / 1024" | bc) MiB (goal under 64: $(verdict "$peak" 65535))"
    fi
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
