#!/usr/bin/env bash
# quillbox --help and --version print and exit without a display; an unknown option is a short
# usage and exit status 2. Argument: the quillbox program.
set -uo pipefail
program=$1
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=C timeout 20 "$program" --help)
code=$?
[ $code -eq 0 ] || { echo "--help exited $code"; status=1; }
grep -q '^Usage: quillbox \[FILE.qb\]' <<<"$out" || { echo "--help printed: $out"; status=1; }
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" --version)
code=$?
[ $code -eq 0 ] || { echo "--version exited $code"; status=1; }
grep -Eq '^quillbox [0-9]+\.[0-9]+' <<<"$out" || { echo "--version printed: $out"; status=1; }
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=C timeout 20 "$program" --bogus 2>&1 >/dev/null)
code=$?
[ $code -eq 2 ] || { echo "--bogus exited $code"; status=1; }
grep -q 'unknown option: --bogus' <<<"$err" || { echo "--bogus said: $err"; status=1; }
exit $status
