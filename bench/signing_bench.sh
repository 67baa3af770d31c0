#!/usr/bin/env bash
# What signing a stored file costs: `quillbox-cli mail compose` of one file
# (256 MiB of random bytes by default) with a document without a FolderKey
# and with one, in the plain, zlib and RC4 forms, best of three runs each.
# The signed compose reads the file twice (its digest goes into the headers
# before the body); beside them, `sha256sum` of the same file is the bare
# cost of that extra read.
#   bash bench/signing_bench.sh [BUILD_DIR] [MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
mib=${2:-256}
cli=$(realpath "$build/src/quillbox-cli")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
head -c $((mib << 20)) /dev/urandom >"$work/data.bin"

best() {
  local best=999999 start end took
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc)
    best=$(echo "if ($took < $best) $took else $best" | bc)
  done
  printf '%.2f' "$best"
}

# Saving gives a document its key; a copy without the line has none.
"$cli" folder set "$work/signed.qb" MailAddress=bench@example.test PassPhrase=bench >/dev/null
sed '/^FolderKey=/d' "$work/signed.qb" >"$work/unsigned.qb"
echo check >"$work/small.txt"
"$cli" --folder "$work/signed.qb" mail compose "$work/small.txt" | grep -q '^X-QB-Tag:'
! "$cli" --folder "$work/unsigned.qb" mail compose "$work/small.txt" | grep -q '^X-QB-Tag:'

echo "sha256sum of $mib MiB: $(best sha256sum "$work/data.bin") s"
for form in "" --compress --encrypt; do
  unsigned=$(best "$cli" --folder "$work/unsigned.qb" mail compose "$work/data.bin" $form)
  signed=$(best "$cli" --folder "$work/signed.qb" mail compose "$work/data.bin" $form)
  echo "compose ${form:-plain}: unsigned $unsigned s, signed $signed s"
done
