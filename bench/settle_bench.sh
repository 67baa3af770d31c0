#!/usr/bin/env bash
# The time from the end of an upload's DATA to its row settling, in the
# window's job engine with the window's own timing (bench/SettleBench.cpp),
# against the project's own Dovecot and Postfix (Release build).
#   bash bench/settle_bench.sh [uploads] [bytes...]   (default 50 1024 31457280)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QB_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_GUI=OFF -DQB_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target SettleBench >/dev/null

root=$(mktemp -d /tmp/qbsettle.XXXXXX)
servers="$root/servers"
trap 'python3 scripts/mailserver.py stop "$servers" >/dev/null 2>&1 || true; rm -rf "$root"' EXIT
python3 scripts/mailserver.py start "$servers" >/dev/null
python3 scripts/mailserver.py add-user "$servers" settle bench-pw-6 >/dev/null
export TMPDIR="$root/tmp"
mkdir -p "$TMPDIR"
QB_BENCH_SERVER_ENV="$servers/env" QB_BENCH_USER=settle@example.test QB_BENCH_PASSWORD=bench-pw-6 \
  QB_BENCH_WORK="$root/work" "$build/bench/SettleBench" "$@"
