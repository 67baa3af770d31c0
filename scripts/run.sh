#!/usr/bin/env bash
# Builds Quillbox and opens its window on a demo account of the local mail
# server (scripts/mailserver.py). Without a display it says so and shows the
# demo account with the command-line program instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quillbox-cli quillbox

server=build/demo-mailserver
if ! python3 scripts/mailserver.py status "$server" >/dev/null 2>&1; then
  python3 scripts/mailserver.py start "$server"
fi
python3 scripts/mailserver.py add-user "$server" demo demo-password >/dev/null
env_value() { sed -n "s/^$1=//p" "$server/env"; }

# The demo document of the samples, pointed at the local servers.
demo=build/demo.qb
cp samples/demo.qb "$demo"
./build/src/quillbox-cli folder set "$demo" POP3Port="$(env_value POP3_PORT)" \
  SMTPPort="$(env_value SMTP_NO_STARTTLS_PORT)" UserName=demo@example.test \
  Password=demo-password SMTPauth=false >/dev/null
export SSL_CERT_FILE
SSL_CERT_FILE="$(env_value CA_FILE)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); showing the demo account" \
    "with quillbox-cli instead. Start a desktop session (or Xvfb) to see the window." >&2
  ./build/src/quillbox-cli folder show "$demo"
  exit 0
fi
exec ./build/src/quillbox "$PWD/$demo"
