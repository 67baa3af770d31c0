#!/usr/bin/env bash
# Builds the two Debian packages with CPack and checks them as Debian would: what each holds
# (dpkg -c, dpkg -x), that quillbox-cli needs no Qt (its Depends, and what apt would install
# with it), that quillbox depends on it, and lintian with no error or warning.
# Arguments: build directory, scratch directory. Exit 77 (skipped) without dpkg-deb.
set -euo pipefail
build=$1
scratch=$2
command -v dpkg-deb >/dev/null || { echo "no dpkg-deb"; exit 77; }
rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/cli" "$scratch/gui"
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
cli=$(ls "$scratch"/out/quillbox-cli_*.deb)
gui=$(ls "$scratch"/out/quillbox_*.deb)
status=0

check_files() {
  local package=$1 root=$2
  shift 2
  local listing
  listing=$(dpkg -c "$package")
  dpkg -x "$package" "$root"
  for file in "$@"; do
    grep -q "\./$file\$" <<<"$listing" || { echo "not listed in $(basename "$package"): $file"; status=1; }
    [ -f "$root/$file" ] || { echo "not unpacked: $file"; status=1; }
  done
}
check_files "$cli" "$scratch/cli" usr/bin/quillbox-cli usr/share/man/man1/quillbox-cli.1.gz \
  usr/share/bash-completion/completions/quillbox-cli usr/share/zsh/vendor-completions/_quillbox-cli \
  usr/share/doc/quillbox-cli/copyright usr/share/doc/quillbox-cli/changelog.gz
check_files "$gui" "$scratch/gui" usr/bin/quillbox usr/share/applications/quillbox.desktop \
  usr/share/icons/hicolor/scalable/apps/quillbox.svg usr/share/mime/packages/quillbox.xml \
  usr/share/man/man1/quillbox.1.gz usr/share/doc/quillbox/copyright usr/share/doc/quillbox/changelog.gz
[ -x "$scratch/gui/usr/bin/quillbox" ] || { echo "quillbox is not executable"; status=1; }
[ ! -e "$scratch/gui/usr/bin/quillbox-cli" ] || { echo "quillbox holds quillbox-cli too"; status=1; }

# The command-line client never pulls in Qt; the window depends on it.
cliDepends=$(dpkg-deb -f "$cli" Depends)
if grep -qi 'qt' <<<"$cliDepends"; then
  echo "quillbox-cli depends on Qt: $cliDepends"
  status=1
fi
dpkg-deb -f "$cli" Recommends | grep -q bash-completion || { echo "bash-completion not recommended"; status=1; }
dpkg-deb -f "$gui" Depends | grep -q 'quillbox-cli (=' || { echo "quillbox does not depend on quillbox-cli"; status=1; }
if simulated=$(apt-get install --simulate --no-install-recommends "$cli" 2>&1); then
  if grep -i '^Inst .*qt' <<<"$simulated"; then
    echo "installing quillbox-cli would install Qt"
    status=1
  fi
else
  echo "apt-get install --simulate could not run (left out): $(tail -1 <<<"$simulated")"
fi

if command -v lintian >/dev/null; then
  # The test build carries the sanitizers: their runtime is no fault of the packaging.
  if ! lintian --fail-on error,warning \
    "$cli" "$gui" >"$scratch/lintian.log" 2>&1; then
    cat "$scratch/lintian.log"
    status=1
  fi
else
  echo "no lintian (scripts/setup.sh installs it)"
  status=1
fi
exit $status
