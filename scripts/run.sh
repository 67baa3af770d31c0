#!/usr/bin/env bash
# Builds Quillbox and runs its main job on a demo account of the local mail
# server (scripts/mailserver.py): a folder document for the account, a sample
# file uploaded and the folder listed with quillbox-cli. With a display it then
# opens the window on the same folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_BUILD_GUI=ON >/dev/null
cmake --build build --target quillbox-cli quillbox

server=build/demo-mailserver
if ! python3 scripts/mailserver.py status "$server" >/dev/null 2>&1; then
  python3 scripts/mailserver.py start "$server"
fi
env_value() { sed -n "s/^$1=//p" "$server/env"; }
# The demo account's password is made once per server directory and kept
# beside it (readable by the owner only); a fresh start makes a fresh one.
password_file="$server/demo-password"
if [ ! -s "$password_file" ] || [ "$server/env" -nt "$password_file" ]; then
  (umask 077 && openssl rand -hex 12 >"$password_file")
  python3 scripts/mailserver.py add-user "$server" demo "$(cat "$password_file")" >/dev/null
fi

# The demo document of the samples (it holds no password), pointed at the
# local servers and given the demo account's password.
demo=build/demo.qb
cp samples/demo.qb "$demo"
./build/src/quillbox-cli folder set "$demo" POP3Port="$(env_value POP3_PORT)" \
  SMTPPort="$(env_value SMTP_NO_STARTTLS_PORT)" UserName=demo@example.test \
  Password="$(cat "$password_file")" SMTPauth=false >/dev/null
export SSL_CERT_FILE
SSL_CERT_FILE="$(env_value CA_FILE)"

echo "Uploading README.md to the demo folder:"
./build/src/quillbox-cli --folder "$demo" file upload README.md --overwrite
./build/src/quillbox-cli --folder "$demo" file list

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset), so no window." \
    "Start a desktop session (or Xvfb) to see it." >&2
  exit 0
fi
exec ./build/src/quillbox "$PWD/$demo"
