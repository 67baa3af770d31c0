#!/usr/bin/env bash
# Installs every Debian package Quillbox needs to build, run and test.
# Idempotent; works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  dpkg-dev lintian
  clang-format clang-tidy cppcheck
  libssl-dev openssl zlib1g-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libglib2.0-dev
  libqt6svg6
  libgtest-dev libgmock-dev libbenchmark-dev
  dovecot-core dovecot-imapd dovecot-pop3d dovecot-lmtpd postfix
  python3 python3-cryptography time procps tzdata zsh
  fonts-ipafont-gothic adwaita-icon-theme
  xvfb xdotool xauth
  fuse3 libfuse3-dev rsync  # quillbox-cli mount and its tests (rsync drives the mount)
  pigz  # the benches only: parallel deflate beside which the compressed compose is measured
)

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
# Postfix must not ask which kind of mail system this is; the tests run their own instance.
echo "postfix postfix/main_mailer_type select No configuration" | "${sudo[@]}" debconf-set-selections
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
