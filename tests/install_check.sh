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
  share/man/man1/quillbox-cli.1.gz
  share/bash-completion/completions/quillbox-cli
  share/zsh/vendor-completions/_quillbox-cli
  share/doc/quillbox-cli/copyright
)
if [ "$window" = 1 ]; then
  expected+=(bin/quillbox share/man/man1/quillbox.1.gz share/doc/quillbox/copyright
    share/applications/quillbox.desktop
    share/icons/hicolor/scalable/apps/quillbox.svg
    share/mime/packages/quillbox.xml)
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
if [ "$window" = 1 ] && [ $status = 0 ]; then
  # The menu entry starts the window on the document it is given, for the .qb type.
  entry="$prefix/share/applications/quillbox.desktop"
  grep -qx 'Exec=quillbox %f' "$entry" || { echo "desktop entry: no Exec line" >&2; status=1; }
  grep -qx 'MimeType=application/x-quillbox;' "$entry" || { echo "desktop entry: no type" >&2; status=1; }
  mime="$prefix/share/mime/packages/quillbox.xml"
  grep -q '<glob pattern="\*.qb"/>' "$mime" || { echo "MIME XML: no *.qb glob" >&2; status=1; }
  if command -v xmllint >/dev/null; then
    xmllint --noout "$mime" "$prefix/share/icons/hicolor/scalable/apps/quillbox.svg" || status=1
  fi
  # shared-mime-info itself takes the file and gives *.qb its type.
  if command -v update-mime-database >/dev/null; then
    update-mime-database "$prefix/share/mime" >/dev/null 2>&1 || status=1
    grep -qs 'application/x-quillbox:\*\.qb' "$prefix/share/mime/globs" ||
      { echo "shared-mime-info did not take the .qb type" >&2; status=1; }
  fi
fi
rm -rf "$prefix"
exit $status
