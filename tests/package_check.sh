#!/usr/bin/env bash
# Builds the Debian package with CPack and checks what a machine that installs it gets: the
# package's list (dpkg -c) and its files unpacked into a fresh directory (dpkg -x).
# Arguments: build directory, scratch directory. Exit 77 (skipped) without dpkg-deb.
set -euo pipefail
build=$1
scratch=$2
command -v dpkg-deb >/dev/null || { echo "no dpkg-deb"; exit 77; }
rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/root"
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
package=$(ls "$scratch"/out/*.deb)
info=$(dpkg-deb --info "$package")
grep -q 'Package: quillbox' <<<"$info" || { echo "not the quillbox package"; exit 1; }
listing=$(dpkg -c "$package")
dpkg -x "$package" "$scratch/root"
status=0
for file in usr/bin/quillbox usr/bin/quillbox-cli usr/share/applications/quillbox.desktop \
  usr/share/icons/hicolor/scalable/apps/quillbox.svg usr/share/mime/packages/quillbox.xml \
  usr/share/man/man1/quillbox.1 usr/share/man/man1/quillbox-cli.1; do
  grep -q "\./$file\$" <<<"$listing" || { echo "not listed in the package: $file"; status=1; }
  [ -f "$scratch/root/$file" ] || { echo "not unpacked: $file"; status=1; }
done
[ -x "$scratch/root/usr/bin/quillbox" ] || { echo "quillbox is not executable"; status=1; }
exit $status
