# What the real-display checks share (sourced, not run): the mail servers'
# account, stored files put into the mailbox, a display of their own, and the
# clean-up. Expects $cli and $mailserver_dir to be set.
# shellcheck shell=bash

mailserver="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../scripts/mailserver.py"

if [ ! -f "$mailserver_dir/env" ]; then
  echo "mail servers not running"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
# shellcheck disable=SC1091
. "$mailserver_dir/env"

work=$(mktemp -d)
pids=()
quillbox_pid=
cleanup() {
  # The program first, while its display is still there: SIGTERM starts its
  # orderly stop.
  if [ -n "$quillbox_pid" ]; then
    kill "$quillbox_pid" 2>/dev/null || true
    wait "$quillbox_pid" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits (at most $1 tenths of a second) until the command succeeds.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    if "$@" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# A fresh mail account and a folder document on it: make_folder DOCUMENT [KEY=VALUE...]
make_folder() {
  local document=$1
  shift
  user="xvfb-$$-$RANDOM"
  password="pw$RANDOM$RANDOM"
  address=$(python3 "$mailserver" add-user "$mailserver_dir" "$user" "$password")
  "$cli" folder set "$document" "POP3Server=$HOST" "POP3Port=$POP3_PORT" \
    "SMTPServer=$HOST" "SMTPPort=$SMTP_NO_STARTTLS_PORT" "UserName=$address" \
    "Password=$password" "MailAddress=$address" Console=true LogLevel=DEBUG "$@" >/dev/null
}

# A stored file in the mailbox, delivered before the program starts:
# store_file DOCUMENT NAME CONTENT
store_file() {
  mkdir -p "$work/stored"
  printf '%s\n' "$3" >"$work/stored/$2"
  "$cli" --folder "$1" mail compose "$work/stored/$2" >"$work/stored.eml"
  python3 - "$HOST" "$SMTP_NO_STARTTLS_PORT" "$address" "$work/stored.eml" <<'PY'
import smtplib, sys
host, port, address, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
with smtplib.SMTP(host, port, timeout=30) as smtp:
    smtp.sendmail(address, [address], open(path, "rb").read())
PY
  stored_name=$2
  wait_for 300 stored_arrived || { echo "the stored file $2 was not delivered"; exit 1; }
}
stored_arrived() { grep -rqs "X-QB-Filename: $stored_name" "$MAIL_DIR"; }

# A display of our own: Xvfb picks a free number and writes it to fd 3.
start_display() {
  # No key repeats: a loaded machine may deliver a key's release late.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -ardelay 30000 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for 100 test -s "$work/display" || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=":$(cat "$work/display")"
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  export TMPDIR="$work"
}
