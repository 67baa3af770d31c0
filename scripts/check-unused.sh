#!/usr/bin/env bash
# Fails when cppcheck finds a function that nothing calls, reading src/ and
# tests/ together (a function that only a test calls counts as used). The
# false positives it is known to give are listed, each with its reason, in
# scripts/unused-functions.xml.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# cppcheck 2.10 stops reading a file at a chrono literal in a comparison
# ("now - last < 100ms": an internal error), and every function that file
# calls would then look unused. The copy it reads has the numbers without
# their suffixes; lines stay where they are.
git ls-files -z 'src/*.cpp' 'src/*.h' 'src/*.inc' 'tests/*.cpp' 'tests/*.h' |
  while IFS= read -r -d '' file; do
    mkdir -p "$work/$(dirname "$file")"
    sed -E 's/\b([0-9]+)(ms|us|ns|min|s|h)\b/\1/g' "$file" >"$work/$file"
  done
out="$work/report"
# --library: Qt's and GoogleTest's macros, so that slots, Q_OBJECT classes
# and TEST bodies parse.
(cd "$work" && cppcheck --enable=unusedFunction --library=qt --library=googletest \
  --std=c++20 --language=c++ -I src -I tests --quiet \
  --suppress-xml="$OLDPWD/scripts/unused-functions.xml" \
  --template='{file}:{line}: {id}: {message}' src tests) 2>"$out" || true
# Only this check is asked for; a file cppcheck could not read makes the
# result worthless, so it fails too.
if grep -E ': (unusedFunction|cppcheckError|syntaxError|internalError|preprocessorErrorDirective):' \
  "$out"; then
  exit 1
fi
