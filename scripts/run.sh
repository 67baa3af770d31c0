#!/usr/bin/env bash
# Builds Quillbox and runs its main job against a mail server of its own: the
# project's Dovecot and Postfix on loopback with a demo account, a folder
# document for that account, one sample file uploaded and the folder listed.
# The servers stop again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quillbox-cli

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)  # the mail servers drop privileges per service and need root to start
fi
servers=build/demo-mailserver
demo=build/demo
cli=./build/src/quillbox-cli

"${sudo[@]}" python3 scripts/mailserver.py start "$servers"
trap '"${sudo[@]}" python3 scripts/mailserver.py stop "$servers" >/dev/null' EXIT
port() { sed -n "s/^$1=//p" "$servers/env"; }

# A fresh password for this run only: the account lives as long as the servers.
password=$(openssl rand -hex 12)
"${sudo[@]}" python3 scripts/mailserver.py add-user "$servers" demo "$password" >/dev/null

mkdir -p "$demo"
rm -f "$demo/demo.qb"
"$cli" folder set "$demo/demo.qb" \
  POP3Server=127.0.0.1 "POP3Port=$(port POP3_PORT)" \
  SMTPServer=127.0.0.1 "SMTPPort=$(port SMTP_NO_STARTTLS_PORT)" \
  UserName=demo@example.test "Password=$password" MailAddress=demo@example.test \
  CompressFile=true >/dev/null
export QUILLBOX_FOLDER="$demo/demo.qb"

echo "Uploading README.md to the demo folder..."
"$cli" file upload README.md --overwrite
echo "The folder now holds:"
"$cli" file list
