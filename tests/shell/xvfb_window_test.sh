#!/usr/bin/env bash
# The real-display check of the window as a user meets it: under Xvfb, with
# clicks and keys from xdotool, on a folder of the test mail servers. In each of
# the four file views a click on the stored file and the Delete key ask to
# delete it; the right button cancels a drag out of the window; a double-click
# on a file no application opens shows a notice naming it, and Enter opens it
# again; a 30 MB upload shows in the transfer panel with its states; and a
# last Delete answered Yes takes that file out of the mailbox.
#   xvfb_window_test.sh QUILLBOX QUILLBOX_CLI MAILSERVER_DIR
# Exit 77 (skipped) when the mail servers are not running.
set -euo pipefail

quillbox=$1 cli=$2 mailserver_dir=$3
# shellcheck source=tests/shell/xvfb_common.sh
. "$(cd "$(dirname "$0")" && pwd)/xvfb_common.sh"

make_folder "$work/window.qb" View=ICON Width=520 Height=320 Language=EN
stored="nothing-opens-$$.bin"
store_file "$work/window.qb" "$stored" "a file of no known type"
start_display

log="$work/quillbox.log"
"$quillbox" "$work/window.qb" >"$log" 2>&1 &
quillbox_pid=$!
wait_for 200 xdotool search --name "^Quillbox - " || { echo "no window"; cat "$log"; exit 1; }
window=$(xdotool search --name "^Quillbox - " | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
listed() { grep -qs "file(s) and .* mail(s) found" "$log"; }
wait_for 200 listed || { echo "no listing"; cat "$log"; exit 1; }
sleep 0.5

fail() {
  echo "$1"
  cat "$log"
  exit 1
}
box_open() { xdotool search --name "^$1\$"; }
# Manipulation > Upload, the file's path typed into the dialog.
upload_through_menu() {  # path
  xdotool key --window "$window" alt+m
  sleep 0.3
  xdotool key u
  wait_for 50 box_open "Upload File" || fail "no upload dialog for $1"
  sleep 0.5
  xdotool type --delay 5 "$1"
  xdotool key Return
}

# In each view: a click on the file's row, then Delete asks. The rows start
# below the menu bar (and, in the report, below the column headers), whose
# heights follow the fonts: a click that finds no row selects nothing, Delete
# then asks nothing, and the next height down is tried.
asks_after_click_at() {  # y
  xdotool mousemove $((X + WIDTH - 30)) $((Y + HEIGHT / 2)) click 1  # beside the row
  xdotool mousemove $((X + 40)) $((Y + $1)) click 1
  sleep 0.3
  xdotool key Delete
  wait_for 10 box_open "Delete Confirm"
}
for key in g m l d; do
  xdotool key --window "$window" alt+v
  sleep 0.3
  xdotool key "$key"
  sleep 0.5
  row_y=
  for y in 40 46 52 58 64 70; do
    if asks_after_click_at "$y"; then
      row_y=$y
      break
    fi
  done
  [ -n "$row_y" ] || fail "view $key: a click and Delete asked nothing"
  xdotool key Escape
  wait_for 50 bash -c "! xdotool search --name '^Delete Confirm\$'" || fail "the box stayed"
  echo "view $key: Delete asks to delete the clicked file"
done

# The right button while dragging cancels the drag.
sleep 0.5
xdotool mousemove $((X + 40)) $((Y + row_y)) mousedown 1
for step in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((X + 40 + step * 20)) $((Y + row_y + step * 15))
  sleep 0.1
done
xdotool mousedown 3
sleep 0.2
xdotool mouseup 3 mouseup 1
cancelled() { grep -qs "DnD Cancelled" "$log"; }
wait_for 50 cancelled || fail "the right button did not cancel the drag"
echo "the right button cancelled the drag"

# Double-click: the download runs, then no application opens the file: the
# Open With chooser asks which one; Esc closes it and nothing opens.
xdotool mousemove $((X + 40)) $((Y + row_y)) click --repeat 2 --delay 80 1
wait_for 300 box_open "Open With" || fail "no Open With chooser for the file that nothing opens"
xdotool key Escape
wait_for 50 bash -c "! xdotool search --name '^Open With\$'" || fail "the chooser stayed"
grep -qs "Notice shown: Cannot open" "$log" && fail "a cancelled chooser left a notice"
echo "the Open With chooser asked which application opens $stored"

# Enter opens the selected file as the double-click did; this time the
# chooser is given a program of the user's own, which gets the local copy as
# its one argument.
viewer="$work/viewer.sh"
printf '#!/bin/sh\nprintf "%%s" "$1" >"%s.tmp" && mv "%s.tmp" "%s"\n' \
  "$work/viewed" "$work/viewed" "$work/viewed" >"$viewer"
chmod 700 "$viewer"
opened() { grep -c "Execute .*$stored" "$log" || true; }
before=$(opened)
xdotool key Return
wait_for 300 bash -c "[ \$(grep -c 'Execute .*$stored' '$log') -gt $before ]" || fail "Enter opened nothing"
wait_for 300 box_open "Open With" || fail "no Open With chooser after Enter"
sleep 0.3
xdotool key alt+p
xdotool type --delay 5 "$viewer"
xdotool key Return
wait_for 100 test -s "$work/viewed" || fail "the chosen program was not started"
case "$(cat "$work/viewed")" in
  */"$stored") ;;
  *) fail "the chosen program got $(cat "$work/viewed")" ;;
esac
echo "Enter opens the selected file, here with the program chosen in Open With"

# A 30 MB upload shows in the transfer panel as queued, sending, then
# waiting for the server to confirm. (On loopback it is sent in well under a
# second: the cancel of a running upload follows with a larger file.)
big="$work/large-$$.bin"
head -c 30000000 /dev/urandom >"$big"
xdotool key --window "$window" alt+v
sleep 0.3
xdotool key t
upload_through_menu "$big"
state() { grep -qs "Transfer $(basename "$big"): $1" "$log"; }
state_of() { grep -qs "Transfer $1: $2" "$log"; }
wait_for 300 state "waiting for the server to confirm" || fail "the upload never waited for its confirmation"
state queued || fail "the upload was never queued"
state sending || fail "the upload was never sending"
echo "the transfer panel showed the upload queued, sending and waiting for the confirmation"

# The row is still the selection: this time the answer is Yes.
xdotool key Delete
wait_for 50 box_open "Delete Confirm" || fail "Delete asked nothing"
xdotool key alt+y
gone() { ! grep -rqs "X-QB-Filename: $stored" "$MAIL_DIR"; }
wait_for 300 gone || fail "the clicked file was not deleted"
echo "the clicked file was deleted"

# A 300 MB upload cancelled from the panel while it is sending (Cancel all,
# Alt+N): the row says so and nothing reaches the mailbox.
huge="$work/huge-$$.bin"
head -c 300000000 /dev/zero | tr '\0' 'q' >"$huge"
# The panel, shown (its buttons take their keys only then).
if [ "$(grep -o 'Transfer panel [a-z]*' "$log" | tail -1)" != "Transfer panel shown" ]; then
  xdotool key --window "$window" alt+v
  sleep 0.3
  xdotool key t
  wait_for 50 bash -c "grep -o 'Transfer panel [a-z]*' '$log' | tail -1 | grep -q shown" ||
    fail "the transfer panel did not show"
fi
upload_through_menu "$huge"
wait_for 300 state_of "$(basename "$huge")" sending || fail "the large upload was never sending"
sleep 0.5  # the panel's rows (and Cancel all) follow at most five times a second
xdotool key alt+n
wait_for 300 state_of "$(basename "$huge")" "cancelled" || fail "the large upload was not cancelled"
sleep 2
grep -rqs "X-QB-Filename: $(basename "$huge")" "$MAIL_DIR" && fail "the cancelled upload reached the mailbox"
grep -qs "Transfer $(basename "$huge"): stored" "$log" && fail "the cancelled upload was stored"
echo "a running upload cancelled from the transfer panel left nothing on the server"
rm -f "$huge"

# The next start in Japanese, with a changed copy the last run kept: the
# offer box names its buttons as its text does (アップロード(U) / 残す(K));
# Alt+K keeps the copy and uploads nothing.
kill "$quillbox_pid"
wait "$quillbox_pid" 2>/dev/null || true
quillbox_pid=
"$cli" folder set "$work/window.qb" Language=JA >/dev/null
account_dir="$work/Quillbox-$(id -u)/$address"
mkdir -p "$account_dir/file"
printf 'changed here' >"$account_dir/file/notes.txt"
printf 'quillbox unsent edits 1\n0\t0\t0\tuidl-kept\tnotes.txt\t%s\n' \
  "$account_dir/file/notes.txt" >"$account_dir/unsent-edits"
chmod 600 "$account_dir/unsent-edits"
log="$work/quillbox-ja.log"
"$quillbox" "$work/window.qb" >"$log" 2>&1 &
quillbox_pid=$!
wait_for 200 box_open "サーバーにない変更" || fail "no offer of the kept copy in Japanese"
sleep 0.3
xdotool key alt+k
wait_for 50 bash -c "! xdotool search --name '^サーバーにない変更\$'" || fail "Alt+K did not close the offer"
listed_ja() { grep -qs "個のファイルと .* 通のメールが見つかりました" "$log"; }
wait_for 200 listed_ja || fail "no listing after the offer"
sleep 1
grep -qs "Transfer notes.txt" "$log" && fail "Alt+K (残す) uploaded the kept copy"
[ -f "$account_dir/unsent-edits" ] || fail "the kept copy was dropped from the journal"
echo "the Japanese offer box kept the copy with 残す(K)"

# The account sheet's Format page in Japanese: the part mails' check box is
# there and takes Alt+F; OK stores it in the document.
window=$(xdotool search --name "^Quillbox - " | head -1)
xdotool key --window "$window" alt+f
sleep 0.3
xdotool key c
wait_for 50 box_open "Quillbox - アカウント設定" || fail "no account sheet"
sleep 0.5
xdotool key ctrl+Tab
sleep 0.3
xdotool key alt+f
sleep 0.3
xdotool key Return
wait_for 50 bash -c "! xdotool search --name '^Quillbox - アカウント設定\$'" || fail "the sheet stayed"
fragmented() { "$cli" folder show "$work/window.qb" | grep -Eq '^Fragmentation *[=:]? *(1|yes|true)'; }
wait_for 50 fragmented || { "$cli" folder show "$work/window.qb" | grep -i frag; fail "the Format page did not set part mails"; }
echo "the Format page's part-mail box was set from the keyboard"
