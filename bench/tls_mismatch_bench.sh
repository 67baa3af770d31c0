#!/usr/bin/env bash
# How soon a TLS/plain mismatch is named with the key to change (SMTP, POP3
# and IMAP, both directions), against the project's own Dovecot and Postfix
# (Release build). Each case should be named well within 5 s.
#   bash bench/tls_mismatch_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QB_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_GUI=OFF -DQB_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target TlsMismatchBench >/dev/null

root=$(mktemp -d /tmp/qbbench.XXXXXX)
servers="$root/servers"
trap 'python3 scripts/mailserver.py stop "$servers" >/dev/null 2>&1 || true; rm -rf "$root"' EXIT
python3 scripts/mailserver.py start "$servers" >/dev/null
QB_BENCH_SERVER_ENV="$servers/env" "$build/bench/TlsMismatchBench" 2>&1 | grep -E "^(mismatch|Bench|-)"
