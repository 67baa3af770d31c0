#!/usr/bin/env bash
# Upload and download against the local mail servers: a file of PARTS_MIB
# (1 GiB by default) as part mails through the SMTP port held to Postfix's
# default 10,240,000-byte limit, beside one of SINGLE_MIB (700 MiB: its mail
# is the largest that fits the 1 GiB port's limit) as a single mail. Prints
# seconds, MiB/s, peak memory (GNU time, maximum resident set size) and the
# mails stored, per quillbox-cli command; peak memory must stay under 64 MiB
# whatever the file size.
#   bash bench/parts_bench.sh [BUILD_DIR] [PARTS_MIB] [SINGLE_MIB]   (needs root)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
parts_mib=${2:-1024}
single_mib=${3:-700}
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
export TMPDIR="$work"

# One mailbox per form, so neither sees the other's mails.
account() {
  local name=$1 smtp=$2 password
  password=$(openssl rand -hex 12)
  python3 scripts/mailserver.py add-user "$servers" "$name" "$password" >/dev/null
  "$cli" folder set "$work/$name.qb" \
    POP3Server=127.0.0.1 "POP3Port=$(port POP3_PORT)" \
    SMTPServer=127.0.0.1 "SMTPPort=$(port "$smtp")" \
    "UserName=$name@example.test" "Password=$password" "MailAddress=$name@example.test" >/dev/null
}
account parts SMTP_DEFAULT_LIMIT_PORT
account single SMTP_NO_STARTTLS_PORT

# "seconds peak-KiB" of one command; its output goes to the log.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >>"$work/log" 2>&1 \
    || { cat "$work/log" >&2; exit 1; }
  cat "$work/time"
}

mail_dir=$(port MAIL_DIR)
file="$work/data.bin"
status=0
printf '%-8s %6s %-9s %8s %8s %10s %6s\n' form MiB command seconds MiB/s "peak KiB" mails
for form in parts single; do
  mib=$parts_mib
  [ "$form" = single ] && mib=$single_mib
  head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
  for command in upload download; do
    if [ "$command" = upload ]; then
      read -r seconds kib < <(measure "$cli" --folder "$work/$form.qb" file upload "$file" --wait 1800)
    else
      mkdir -p "$work/out"
      read -r seconds kib < <(measure "$cli" --folder "$work/$form.qb" file download data.bin -o "$work/out")
      cmp -s "$file" "$work/out/data.bin" || { echo "$form download differs" >&2; status=1; }
      rm -f "$work/out/data.bin"
    fi
    mails=$(find "$mail_dir/$form@example.test/new" "$mail_dir/$form@example.test/cur" -type f | wc -l)
    printf '%-8s %6d %-9s %8.1f %8.1f %10d %6s\n' "$form" "$mib" "$command" "$seconds" \
      "$(echo "$mib / $seconds" | bc -l)" "$kib" "$mails"
    if [ "$kib" -ge "$limit_kib" ]; then
      echo "peak memory $kib KiB is over the limit of $limit_kib KiB" >&2
      status=1
    fi
  done
  "$cli" --folder "$work/$form.qb" file delete data.bin >>"$work/log" 2>&1
  rm -f "$file"
done
exit $status
