#!/usr/bin/env bash
# The time from the end of an upload's DATA to its row settling, in the
# window's job engine with the window's own timing (bench/SettleBench.cpp),
# against the project's own Dovecot and Postfix (Release build).
#   bash bench/settle_bench.sh [uploads] [bytes...]   (default 50 1024 31457280)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_servers.sh
bench_build SettleBench
bench_servers qbsettle
python3 scripts/mailserver.py add-user "$servers" settle bench-pw-6 >/dev/null
QB_BENCH_SERVER_ENV="$servers/env" QB_BENCH_USER=settle@example.test QB_BENCH_PASSWORD=bench-pw-6 \
  QB_BENCH_WORK="$root/work" "$build/bench/SettleBench" "$@"
