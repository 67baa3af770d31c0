#!/usr/bin/env bash
# Peak memory of quillbox-cli upload and download, for a small and a 256 MiB
# file, against the project's local mail server (GNU time -v, maximum resident
# set size). Both must stay under 64 MiB and must not grow with the file size.
#   bash bench/cli-memory.sh [BUILD_DIR]      (needs root for the mail servers)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$(realpath "$build/src/quillbox-cli")
limit_kib=$((64 * 1024))

work=$(mktemp -d)
servers="$work/mailserver"
cleanup() {
  python3 scripts/mailserver.py stop "$servers" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
python3 scripts/mailserver.py start "$servers" >/dev/null
port() { sed -n "s/^$1=//p" "$servers/env"; }
password=$(openssl rand -hex 12)
python3 scripts/mailserver.py add-user "$servers" bench "$password" >/dev/null
export TMPDIR="$work"
"$cli" folder set "$work/bench.qb" \
  POP3Server=127.0.0.1 "POP3Port=$(port POP3_PORT)" \
  SMTPServer=127.0.0.1 "SMTPPort=$(port SMTP_NO_STARTTLS_PORT)" \
  UserName=bench@example.test "Password=$password" MailAddress=bench@example.test \
  CompressFile=true EncryptFile=true "PassPhrase=$(openssl rand -hex 8)" >/dev/null
export QUILLBOX_FOLDER="$work/bench.qb"

# Peak resident set size in KiB of one command; its output goes to the log.
peak() {
  /usr/bin/time -v "$@" >>"$work/log" 2>"$work/time" || { cat "$work/time" "$work/log" >&2; exit 1; }
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time"
}

status=0
printf '%-10s %10s %14s %14s\n' size bytes "upload KiB" "download KiB"
for mib in 8 256; do
  file="$work/data-$mib.bin"
  head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
  up=$(peak "$cli" file upload "$file" --overwrite --wait 900)
  mkdir -p "$work/out"
  down=$(peak "$cli" file download "data-$mib.bin" -o "$work/out")
  cmp -s "$file" "$work/out/data-$mib.bin" || { echo "download of $mib MiB differs" >&2; status=1; }
  printf '%-10s %10d %14d %14d\n' "${mib}MiB" $((mib * 1024 * 1024)) "$up" "$down"
  for kib in "$up" "$down"; do
    if [ "$kib" -ge "$limit_kib" ]; then
      echo "peak memory $kib KiB is over the limit of $limit_kib KiB" >&2
      status=1
    fi
  done
  "$cli" file delete "data-$mib.bin" >>"$work/log" 2>&1
  rm -f "$file" "$work/out/data-$mib.bin"
done
exit $status
