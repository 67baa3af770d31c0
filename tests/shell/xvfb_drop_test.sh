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
# shellcheck source=tests/shell/xvfb_common.sh
. "$(cd "$(dirname "$0")" && pwd)/xvfb_common.sh"

make_folder "$work/drop.qb" View=DETAIL Width=500 Height=300

name="dropped-$$.txt"
printf 'dropped from outside\n' >"$work/$name"

# A stored file in the mailbox before the program starts.
stored="stored-$$.txt"
store_file "$work/drop.qb" "$stored" "stored on the server"
start_display

"$quillbox" "$work/drop.qb" >"$work/quillbox.log" 2>&1 &
quillbox_pid=$!
"$drag_source" "$work/$name" 600 400 >"$work/source.log" 2>&1 &
pids+=($!)
wait_for 200 xdotool search --name "^Quillbox - " || { echo "no window"; cat "$work/quillbox.log"; exit 1; }
wait_for 100 xdotool search --name "^drag source$" || {
  echo "no drag source"
  cat "$work/source.log" "$work/xvfb.log"
  exit 1
}
window=$(xdotool search --name "^Quillbox - " | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
target_x=$((X + WIDTH / 2)) target_y=$((Y + HEIGHT / 2))
listed() { grep -qs "file(s) and .* mail(s) found" "$work/quillbox.log"; }
wait_for 300 listed || { echo "no listing"; cat "$work/quillbox.log"; exit 1; }

drag() {  # from_x from_y to_x to_y
  xdotool mousemove "$1" "$2" mousedown 1
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $(($1 + ($3 - $1) * step / 10)) $(($2 + ($4 - $2) * step / 10))
    sleep 0.1
  done
  sleep 0.5
  xdotool mouseup 1
}
# Drag the only row onto the other program's window. It lies below the menu
# bar and the column headers, and below a notice bar if one is shown; their
# heights follow the fonts, and the row is shown a moment after the listing.
# A press that finds no row starts no drag (the window logs each one), and
# the next height down is tried; a drag that starts late still ends at the
# other program.
drag_started() { grep -qs "Start drag and drop for file $stored" "$work/quillbox.log"; }
for y in 50 56 62 68 74 80 86 92 98 104 110 50; do
  drag $((X + 40)) $((Y + y)) 660 460
  if wait_for 20 drag_started; then
    break
  fi
done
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
