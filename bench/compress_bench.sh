#!/usr/bin/env bash
# Compressed compose on several cores, against gzip and pigz in the same run:
#   zlib compose of pseudo-text   vs  gzip -6 | base64 -w 74        (target >= 3.0x)
#   zlib compose of random bytes  vs  plain compose of the same     (target <= 1.2x the time)
#   zlib compose of pseudo-text on 1, 2, 4 and 8 cores
#                                 vs  pigz -6 -p N | base64 -w 74 on as many
#                                     (goal: at most 1.0x the time, median of
#                                     PIGZ_ROUNDS interleaved rounds, default 3)
# and the peak memory of zlib compose at 16 MiB and at SIZE_MIB (flat with
# the file size). Every command runs on the same CORES processors (taskset);
# times are the best of three runs; the load average is printed with them,
# since other work on the machine takes its share of those processors.
#
# usage: bench/compress_bench.sh [BUILD_DIR] [SIZE_MIB] [CORES]
#   BUILD_DIR  a Release build (cmake -DCMAKE_BUILD_TYPE=Release), default build-release
#   SIZE_MIB   size of the files, default 256 (a multiple of 4)
#   CORES      processors to run on, default 4
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-release}
size_mib=${2:-256}
cores=${3:-4}
cli=$(realpath "$build/src/quillbox-cli")
for tool in "$cli" /usr/bin/time taskset gzip pigz base64 python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 2; }
done
pin=(taskset -c "0-$((cores - 1))")

work=$(mktemp -d "${TMPDIR:-/tmp}/qb-compress-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work  # the folder document's working directories land here
# The folder keys' copies (folder/FolderKeyCopy.h) stay in the work directory: a
# document of the bench must not get the key of another, nor leave its own.
export XDG_CONFIG_HOME=$work/config
printf '[Account]\r\nPOP3Server=pop.example.com\r\nUserName=bench\r\n' >"$work/bench.qb"
compose=("$cli" --folder "$work/bench.qb" mail compose)

python3 bench/make_text.py "$work/text.bin" "$size_mib"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/random.bin"
python3 bench/make_text.py "$work/small.bin" 16
sync

# fastest CMD...: "seconds peak_kib cpu_seconds" of the fastest of three
# runs, pinned (peak memory is the largest seen).
fastest() {
  local best="" peak=0 cpu="" seconds kib used
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time.txt" -f '%e %M %U %S' "${pin[@]}" "$@" >/dev/null 2>&1
    read -r seconds kib used system <<<"$(tail -1 "$work/time.txt")"
    if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then
      best=$seconds
      cpu=$(awk "BEGIN{print $used + $system}")
    fi
    if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
  done
  echo "$best $peak $cpu"
}
seconds() { echo "${1%% *}"; }
kib() { local rest=${1#* }; echo "${rest%% *}"; }
cpu() { echo "${1##* }"; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), on $cores cores"
zlib_text=$(fastest "${compose[@]}" "$work/text.bin" --compress)
gzip_text=$(fastest sh -c 'gzip -6 -c "$1" | base64 -w 74' sh "$work/text.bin")
zlib_random=$(fastest "${compose[@]}" "$work/random.bin" --compress)
plain_random=$(fastest "${compose[@]}" "$work/random.bin")
zlib_small=$(fastest "${compose[@]}" "$work/small.bin" --compress)
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

# The composed text mail holds the file (read back by the program itself).
"${pin[@]}" "${compose[@]}" "$work/text.bin" --compress >"$work/mail.eml"
"$cli" mail extract "$work/mail.eml" -o "$work/back.bin" >/dev/null
cmp -s "$work/back.bin" "$work/text.bin" || { echo "the composed mail does not hold the file"; exit 1; }
grep -q '^X-QB-Compress: zlib' "$work/mail.eml" || { echo "the text was not compressed"; exit 1; }
rm -f "$work/mail.eml" "$work/back.bin"

status=0
verdict() { if awk "BEGIN{exit !($1)}"; then echo ok; else echo MISSED; status=1; fi; }
speedup=$(awk "BEGIN{printf \"%.2f\", $(seconds "$gzip_text") / $(seconds "$zlib_text")}")
slowdown=$(awk "BEGIN{printf \"%.2f\", $(seconds "$zlib_random") / $(seconds "$plain_random")}")
# How many of the cores each got (CPU time over wall time): other work on
# the machine takes its share of them.
obtained() { awk "BEGIN{printf \"%.1f\", $(cpu "$1") / $(seconds "$1")}"; }
mb() { awk "BEGIN{printf \"%.0f\", $size_mib * 1.048576 / $1}"; }
printf '%-32s %7s %7s %6s %9s\n' case s "cpu s" MB/s "peak KiB"
line() { printf '%-32s %7s %7s %6s %9s\n' "$1" "$(seconds "$2")" "$(cpu "$2")" "$3" "$(kib "$2")"; }
line "zlib compose, text" "$zlib_text" "$(mb "$(seconds "$zlib_text")")"
line "gzip -6 | base64 -w 74, text" "$gzip_text" "$(mb "$(seconds "$gzip_text")")"
line "zlib compose, random" "$zlib_random" "$(mb "$(seconds "$zlib_random")")"
line "plain compose, random" "$plain_random" "$(mb "$(seconds "$plain_random")")"
line "zlib compose, text of 16 MiB" "$zlib_small" "-"
echo "text: ${speedup}x as fast as gzip (target 3.0x): $(verdict "$speedup >= 3.0")"
echo "      (cores obtained: compose $(obtained "$zlib_text") of $cores, gzip pipe $(obtained "$gzip_text"))"
echo "random: ${slowdown}x the time of plain (target at most 1.2x): $(verdict "$slowdown <= 1.2")"
echo "peak memory: $(kib "$zlib_small") KiB at 16 MiB, $(kib "$zlib_text") KiB at $size_mib MiB"

# Beside pigz on as many cores: interleaved rounds, medians.
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
wall() {  # CORES CMD...: seconds of one run on that many cores
  local n=$1
  shift
  /usr/bin/time -o "$work/time.txt" -f '%e' taskset -c "0-$((n - 1))" "$@" >/dev/null 2>&1
  tail -1 "$work/time.txt"
}
echo "load average before pigz rounds: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %10s %12s %6s %s\n' cores "compose s" "pigz|b64 s" ratio "goal at most 1.0"
for n in 1 2 4 8; do
  : >"$work/ours"
  : >"$work/pigz"
  for _ in $(seq "${PIGZ_ROUNDS:-3}"); do
    wall "$n" "${compose[@]}" "$work/text.bin" --compress >>"$work/ours"
    wall "$n" sh -c 'pigz -6 -p "$2" -c "$1" | base64 -w 74' sh "$work/text.bin" "$n" >>"$work/pigz"
  done
  ours=$(median <"$work/ours")
  theirs=$(median <"$work/pigz")
  ratio=$(awk "BEGIN{printf \"%.2f\", $ours / $theirs}")
  printf '%-6s %10s %12s %5sx %s\n' "$n" "$ours" "$theirs" "$ratio" \
    "$(awk "BEGIN{exit !($ratio <= 1.0)}" && echo met || { status=1; echo "NOT met"; })"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
