#!/usr/bin/env bash
# Compose and extract of a large file through quillbox-cli in each pipeline
# combination, beside the standard tools doing the same on as many cores
# (every command runs on CORES processors, default 4), measured in the same
# run; the ratio is the time of quillbox over the tool's, the goal its most:
#   plain compose     vs  base64 -w 74                              (goal 0.5x)
#     (unsigned, and signed with a folder key as the folder's own uploads are)
#   zlib compose      vs  pigz -6 -p CORES | base64 -w 74           (goal 1.0x)
#   RC4 compose       vs  openssl rc4 | base64 -w 74                (goal 1.1x)
#   zlib+RC4 compose  vs  pigz -6 -p CORES | openssl rc4 | base64   (goal 1.1x)
#   every extract     vs  zlib inflate alone                        (goal 1.25x)
#   AES compose and extract (EncryptionMethod=AES-256-GCM) vs the bare cipher
#                       (AES-256-GCM per 64 KiB block alone, and openssl speed),
#                       compose vs that cipher piped into base64 -w 74, and both
#                       vs the plain compose/extract: what sealing adds
#   the scrypt cost per file: an empty file composed and extracted with AES
#                       against the same without encryption
# and the peak memory of a 1 GiB extract. Times are the best of three runs;
# MB/s counts bytes of the file. Composed mails are discarded (/dev/null) like the
# baselines' output; extracted files and the inflate baseline's output go to
# files in the work directory.
#
# usage: bench/pipeline_bench.sh [BUILD_DIR] [SIZE_MIB] [BIG_MIB] [CORES]
#   BUILD_DIR  a Release build (cmake -DCMAKE_BUILD_TYPE=Release), default build-release
#   SIZE_MIB   size of the measured file, default 256
#   BIG_MIB    size of the memory check, default 1024 (0 skips it)
#   CORES      processors every command runs on (taskset), default 4
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-release}
size_mib=${2:-256}
big_mib=${3:-1024}
cores=${4:-4}
cli=$build/src/quillbox-cli
baselines=$build/bench/pipeline_baselines
for tool in "$cli" "$baselines" /usr/bin/time base64 python3 pigz openssl taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool (build with -DCMAKE_BUILD_TYPE=Release)"; exit 2; }
done

# What the measured output goes to: /dev/null, unless that is not the device
# (in some containers it is a regular file, and writing to it costs as much
# as writing a file, which would count in every case and every baseline).
discard=/dev/null
if [ ! -c /dev/null ] && [ -c /dev/zero ]; then
  discard=/dev/zero
  echo "note: /dev/null is no device here; output is discarded into /dev/zero"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qb-pipeline-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work  # the folder document's working directories land here
# The folder keys' copies (folder/FolderKeyCopy.h) stay in the work directory: a
# document of the bench must not get the key of another, nor leave its own.
export XDG_CONFIG_HOME=$work/config
printf '[Account]\r\nPOP3Server=pop.example.com\r\nUserName=bench\r\n' >"$work/bench.qb"
cp "$work/bench.qb" "$work/aes.qb"
cp "$work/bench.qb" "$work/signed.qb"  # the folder's own uploads are signed
"$cli" folder set "$work/signed.qb" FolderKey="$(python3 -c 'import secrets; print(secrets.token_hex(32))')" 2>/dev/null
"$cli" folder set "$work/aes.qb" EncryptionMethod=AES-256-GCM PassPhrase=bench 2>/dev/null

# Pseudo-text of words and numbers (deflate makes about half of it).
make_data() { python3 bench/make_text.py "$1" "$2"; }

# best_of CMD...: prints "seconds peak_kib" of the fastest of three runs
# (peak memory is the largest seen).
best_of() {
  local best="" peak=0 line seconds kib
  for _ in 1 2 3; do
    rm -f "$work/out.bin" "$work/inflated.bin"  # each run writes a new file
    /usr/bin/time -o "$work/time.txt" -f '%e %M' taskset -c "0-$((cores - 1))" "$@" >"$discard" 2>/dev/null
    line=$(tail -1 "$work/time.txt")
    seconds=${line% *}
    kib=${line#* }
    if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
    if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
  done
  echo "$best $peak"
}

run_to() {  # run_to OUTPUT CMD...: standard output into OUTPUT
  local out=$1
  shift
  "$@" >"$out"
}

data=$work/data.bin
make_data "$data" "$size_mib"
sync  # no write-back of the new file during the measurements
bytes=$(stat -c %s "$data")
mb() { awk "BEGIN{printf \"%.0f\", $bytes / 1e6 / $1}"; }

echo "on $cores cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-20s %6s %6s %8s   %-22s %6s %6s %6s %6s\n' case s MB/s peakKiB baseline s MB/s ratio goal
report() {  # report NAME RESULT BASENAME BASERESULT GOAL: time ratio, at most GOAL
  local s=${2% *} kib=${2#* } bs=${4% *}
  local ratio
  ratio=$(awk "BEGIN{printf \"%.2f\", $s / $bs}")
  local verdict=met
  awk "BEGIN{exit !($ratio > $5)}" && verdict="NOT met"
  printf '%-20s %6s %6s %8s   %-22s %6s %6s %5sx %5sx %s\n' "$1" "$s" "$(mb "$s")" "$kib" \
    "$3" "$bs" "$(mb "$bs")" "$ratio" "$5" "$verdict"
}

base_b64=$(best_of base64 -w 74 "$data")
rc4_key=$(python3 -c 'import secrets; print(secrets.token_hex(7))')
rc4=(openssl enc -rc4 -K "$rc4_key" -nosalt -provider legacy -provider default)
base_pigz=$(best_of sh -c 'pigz -6 -p "$2" -c "$1" | base64 -w 74' sh "$data" "$cores")
base_rc4=$(best_of sh -c '"$@" -in "$0" | base64 -w 74' "$data" "${rc4[@]}")
base_both=$(best_of bash -c 'pigz -6 -p "$1" -c "$0" | "${@:2}" | base64 -w 74' "$data" "$cores" "${rc4[@]}")
"$baselines" deflate "$data" "$work/data.z"
sync
base_inflate=$(best_of "$baselines" inflate "$work/data.z" "$work/inflated.bin")

declare -A flags=([plain]="" [zlib]="--compress" [rc4]="--encrypt" [zlib+rc4]="--compress --encrypt")
declare -A compose_base=([plain]="$base_b64" [zlib]="$base_pigz" [rc4]="$base_rc4" [zlib+rc4]="$base_both")
declare -A compose_base_name=([plain]="base64 -w 74" [zlib]="pigz -6 -p$cores | base64" [rc4]="openssl rc4 | base64" [zlib+rc4]="pigz | rc4 | base64")
declare -A compose_target=([plain]=0.5 [zlib]=1.0 [rc4]=1.1 [zlib+rc4]=1.1)
for combination in plain zlib rc4 zlib+rc4; do
  # shellcheck disable=SC2086
  result=$(best_of "$cli" --folder "$work/bench.qb" mail compose "$data" ${flags[$combination]})
  report "compose $combination" "$result" "${compose_base_name[$combination]}" \
    "${compose_base[$combination]}" "${compose_target[$combination]}"
done
# A signed mail reads the file once more for the digest in its headers.
result=$(best_of "$cli" --folder "$work/signed.qb" mail compose "$data")
report "compose plain signed" "$result" "base64 -w 74" "$base_b64" 0.5
for combination in plain zlib rc4 zlib+rc4; do
  # shellcheck disable=SC2086
  run_to "$work/mail.eml" "$cli" --folder "$work/bench.qb" mail compose "$data" ${flags[$combination]}
  sync
  result=$(best_of "$cli" --folder "$work/bench.qb" mail extract "$work/mail.eml" -o "$work/out.bin")
  cmp -s "$work/out.bin" "$data" || { echo "extract $combination: wrong bytes"; exit 1; }
  report "extract $combination" "$result" "inflate alone" "$base_inflate" 1.25
done
rm -f "$work/mail.eml" "$work/out.bin" "$work/inflated.bin" "$work/data.z"

# Sealed bodies: the bare cipher measured now, beside the plain pipeline.
base_gcm=$(best_of "$baselines" gcm "$data" "$discard")
# What the standard tools make of it: the cipher, then base64 in lines.
base_gcm_b64=$(best_of bash -c '"$0" gcm "$1" /dev/stdout | base64 -w 74' "$baselines" "$data")
speed=$(openssl speed -evp aes-256-gcm -bytes 65536 -seconds 2 2>/dev/null | awk '/^AES-256-GCM/ {print $2}')
echo "openssl speed -evp aes-256-gcm, 64 KiB blocks: ${speed%k} kB/s"
plain_compose=$(best_of "$cli" --folder "$work/bench.qb" mail compose "$data")
plain_extract_mail=$work/plain.eml
run_to "$plain_extract_mail" "$cli" --folder "$work/bench.qb" mail compose "$data"
plain_extract=$(best_of "$cli" --folder "$work/bench.qb" mail extract "$plain_extract_mail" -o "$work/out.bin")
rm -f "$plain_extract_mail"
for combination in aes zlib+aes; do
  extra=""
  [ "$combination" = zlib+aes ] && extra="--compress"
  # shellcheck disable=SC2086
  result=$(best_of "$cli" --folder "$work/aes.qb" mail compose "$data" --encrypt $extra)
  report "compose $combination" "$result" "AES-GCM alone" "$base_gcm" 1.25
  if [ "$combination" = aes ]; then
    report "compose aes" "$result" "AES-GCM | base64" "$base_gcm_b64" 1.25
    report "compose aes" "$result" "plain compose" "$plain_compose" 1.25
  fi
  # shellcheck disable=SC2086
  run_to "$work/mail.eml" "$cli" --folder "$work/aes.qb" mail compose "$data" --encrypt $extra
  sync
  result=$(best_of "$cli" --folder "$work/aes.qb" mail extract "$work/mail.eml" -o "$work/out.bin")
  cmp -s "$work/out.bin" "$data" || { echo "extract $combination: wrong bytes"; exit 1; }
  report "extract $combination" "$result" "AES-GCM alone" "$base_gcm" 1.25
  [ "$combination" = aes ] && report "extract aes" "$result" "plain extract" "$plain_extract" 1.25
  rm -f "$work/mail.eml" "$work/out.bin"
done

# The key derivation is paid once per file, whatever its size.
: >"$work/empty.bin"
seconds_of() { local r; r=$(best_of "$@"); echo "${r% *}"; }
empty_plain=$(seconds_of "$cli" --folder "$work/aes.qb" mail compose "$work/empty.bin")
empty_aes=$(seconds_of "$cli" --folder "$work/aes.qb" mail compose "$work/empty.bin" --encrypt)
run_to "$work/empty.eml" "$cli" --folder "$work/aes.qb" mail compose "$work/empty.bin" --encrypt
empty_open=$(seconds_of "$cli" --folder "$work/aes.qb" mail extract "$work/empty.eml" -o "$work/out.bin")
python3 -c 'import hashlib, time
best = min((lambda t: (hashlib.scrypt(b"bench", salt=b"0" * 16, n=32768, r=8, p=1, maxmem=64 << 20, dklen=40), time.perf_counter() - t)[1])(time.perf_counter()) for _ in range(3))
print("scrypt N=32768 r=8 p=1 alone (Python over OpenSSL): %.3f s" % best)'
printf 'per file: compose of an empty file %s s plain, %s s sealed; extract sealed %s s\n' \
  "$empty_plain" "$empty_aes" "$empty_open"
rm -f "$work/empty.bin" "$work/empty.eml" "$work/out.bin"

if [ "$big_mib" -gt 0 ]; then
  rm -f "$data"
  make_data "$data" "$big_mib"
  for combination in plain zlib+rc4; do
    # shellcheck disable=SC2086
    run_to "$work/mail.eml" "$cli" --folder "$work/bench.qb" mail compose "$data" ${flags[$combination]}
    /usr/bin/time -o "$work/time.txt" -f '%e %M' "$cli" --folder "$work/bench.qb" mail extract \
      "$work/mail.eml" -o "$work/out.bin" >"$discard" 2>/dev/null
    line=$(tail -1 "$work/time.txt")
    cmp -s "$work/out.bin" "$data" || { echo "big extract $combination: wrong bytes"; exit 1; }
    printf 'extract %s of %d MiB: %s s, peak %s KiB\n' "$combination" "$big_mib" "${line% *}" "${line#* }"
    rm -f "$work/mail.eml" "$work/out.bin"
  done
fi
