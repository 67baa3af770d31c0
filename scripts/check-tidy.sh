#!/usr/bin/env bash
# Fails when clang-tidy (the checks in .clang-tidy) finds anything in the
# program's sources. Takes the build directory that holds compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json" >&2
  exit 2
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# clang does not know some of g++'s warning options, and the analysis is of
# the ordinary build, not the sanitizer one. The compiler's own warnings are
# g++'s to report; clang adds one more: the text table's formats are not
# literals by design (one per language), so that one is off.
if git ls-files -z 'src/*.cpp' |
  xargs -0 -n 4 -P "$(nproc)" clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-format-nonliteral \
    --extra-arg=-fno-sanitize=all >"$out" 2>&1; then
  exit 0
fi
grep -v -e '^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$' -e '^Suppressed ' \
  -e '^Use -header-filter=' "$out" || true
exit 1
