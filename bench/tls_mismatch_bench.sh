#!/usr/bin/env bash
# How soon a TLS/plain mismatch is named with the key to change (SMTP, POP3
# and IMAP, both directions), against the project's own Dovecot and Postfix
# (Release build). Each case should be named well within 5 s.
#   bash bench/tls_mismatch_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_servers.sh
bench_build TlsMismatchBench
bench_servers qbbench
QB_BENCH_SERVER_ENV="$servers/env" "$build/bench/TlsMismatchBench" 2>&1 | grep -E "^(mismatch|Bench|-)"
