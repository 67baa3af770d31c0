#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that every installed file is where
# Linux looks for it. Arguments: build directory, scratch prefix, 1 when the window was built.
set -euo pipefail
build=$1
prefix=$2
window=$3
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
expected=(
  bin/quillbox-cli
  share/man/man1/quillbox-cli.1
  share/bash-completion/completions/quillbox-cli
  share/zsh/site-functions/_quillbox-cli
)
if [ "$window" = 1 ]; then
  expected+=(bin/quillbox share/man/man1/quillbox.1)
fi
status=0
for file in "${expected[@]}"; do
  if [ ! -f "$prefix/$file" ]; then
    echo "not installed: $file" >&2
    status=1
  fi
done
[ -x "$prefix/bin/quillbox-cli" ] || { echo "quillbox-cli is not executable" >&2; status=1; }
"$prefix/bin/quillbox-cli" --version >/dev/null || status=1
rm -rf "$prefix"
exit $status
