#!/usr/bin/env bash
# The real-display check of drag and drop: under Xvfb, the program shows a
# folder on the test mail servers. xdotool drags a stored file that is not
# downloaded yet out of the window onto another program's window, which must
# receive the downloaded file; then it drags a file from that program onto the
# window, which must arrive in the mailbox as a stored file.
#   xvfb_drop_test.sh QUILLBOX DRAG_SOURCE QUILLBOX_CLI MAILSERVER_DIR
# Exit 77 (skipped) when the mail servers are not running.
set -euo pipefail

quillbox=$1 drag_source=$2 cli=$3 mailserver_dir=$4
here=$(cd "$(dirname "$0")" && pwd)
mailserver="$here/../../scripts/mailserver.py"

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

user="xvfb-$$-$RANDOM"
password="pw$RANDOM$RANDOM"
address=$(python3 "$mailserver" add-user "$mailserver_dir" "$user" "$password")
"$cli" folder set "$work/drop.qb" "POP3Server=$HOST" "POP3Port=$POP3_PORT" \
  "SMTPServer=$HOST" "SMTPPort=$SMTP_NO_STARTTLS_PORT" "UserName=$address" \
  "Password=$password" "MailAddress=$address" View=DETAIL Width=500 Height=300 Console=true LogLevel=DEBUG >/dev/null

name="dropped-$$.txt"
printf 'dropped from outside\n' >"$work/$name"

# A stored file in the mailbox before the program starts.
mkdir "$work/stored"
stored="stored-$$.txt"
printf 'stored on the server\n' >"$work/stored/$stored"
"$cli" --folder "$work/drop.qb" mail compose "$work/stored/$stored" >"$work/stored.eml"
python3 - "$HOST" "$SMTP_NO_STARTTLS_PORT" "$address" "$work/stored.eml" <<'PY'
import smtplib, sys
host, port, address, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
with smtplib.SMTP(host, port, timeout=30) as smtp:
    smtp.sendmail(address, [address], open(path, "rb").read())
PY
stored_arrived() { grep -rqs "X-QB-Filename: $stored" "$MAIL_DIR"; }
wait_for 300 stored_arrived || { echo "the stored file was not delivered"; exit 1; }

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 100 test -s "$work/display" || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export TMPDIR="$work"

"$quillbox" "$work/drop.qb" >"$work/quillbox.log" 2>&1 &
quillbox_pid=$!
"$drag_source" "$work/$name" 600 400 >"$work/source.log" 2>&1 &
pids+=($!)
wait_for 200 xdotool search --name "^Quillbox - " || { echo "no window"; cat "$work/quillbox.log"; exit 1; }
wait_for 100 xdotool search --name "^drag source$" || { echo "no drag source"; exit 1; }
window=$(xdotool search --name "^Quillbox - " | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
target_x=$((X + WIDTH / 2)) target_y=$((Y + HEIGHT / 2))
sleep 1  # let both windows settle on the screen and the listing arrive

# Drag the first row (below the menu bar and the column headers) onto the
# other program's window.
drag() {  # from_x from_y to_x to_y
  xdotool mousemove "$1" "$2" mousedown 1
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $(($1 + ($3 - $1) * step / 10)) $(($2 + ($4 - $2) * step / 10))
    sleep 0.1
  done
  sleep 0.5
  xdotool mouseup 1
}
drag $((X + 40)) $((Y + 50)) 660 460
received() { grep -qs "received: .*/$stored: stored on the server" "$work/source.log"; }
if ! wait_for 300 received; then
  echo "the dragged file did not arrive at the other program"
  cat "$work/source.log" "$work/quillbox.log"
  exit 1
fi
echo "the dragged file arrived downloaded at the other program"

# Press on the other program's window, move past the drag distance, then over
# the window in steps so that both sides see the drag go by, and release there.
drag 660 460 "$target_x" "$target_y"

arrived() { grep -rqs "X-QB-Filename: $name" "$MAIL_DIR"; }
if ! wait_for 300 arrived; then
  echo "the dropped file did not arrive"
  cat "$work/source.log" "$work/quillbox.log"
  exit 1
fi
echo "the dropped file arrived as a stored file"
