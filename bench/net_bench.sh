#!/usr/bin/env bash
# Session benchmarks against the project's own Dovecot and Postfix (Release
# build): upload and download of a large stored file (MB/s, peak memory) and
# the listing of 1,000 stored files beside Python's poplib doing the same
# commands (connect, USER/PASS, UIDL, STAT, TOP n 0 for each, QUIT).
#   bash bench/net_bench.sh [MiB]      (default 100)
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-100}
source bench/bench_servers.sh
bench_build NetSessionBench
bench_servers qbbench
python3 scripts/mailserver.py add-user "$servers" bigfile bench-pw-1 >/dev/null
python3 scripts/mailserver.py add-user "$servers" listing bench-pw-2 >/dev/null
export QB_BENCH_SERVER_ENV="$servers/env" QB_BENCH_FILE_MIB=$mib

run() {  # user password filter
  QB_BENCH_USER="$1@example.test" QB_BENCH_PASSWORD=$2 QB_BENCH_WORK="$root/work-$1" \
    /usr/bin/time -f "peak memory: %M KiB" "$build/bench/NetSessionBench" \
    --benchmark_filter="$3" 2>&1 | grep -E "^BM_|peak memory"
}
echo "== ${mib} MiB stored file"
run bigfile bench-pw-1 BM_UploadLargeFile
run bigfile bench-pw-1 BM_DownloadLargeFile
echo "== 1,000 stored files"
run listing bench-pw-2 BM_ListThousandStoredFiles

echo "== Python poplib, same commands"
python3 - "$servers/env" <<'PY'
import poplib, sys, time
env = dict(l.strip().split("=", 1) for l in open(sys.argv[1]) if "=" in l)
times = []
for _ in range(3):
    start = time.perf_counter()
    pop = poplib.POP3(env["HOST"], int(env["POP3_PORT"]))
    pop.user("listing@example.test")
    pop.pass_("bench-pw-2")
    listing = pop.uidl()[1]
    pop.stat()
    for entry in listing:
        pop.top(int(entry.split()[0]), 0)
    pop.quit()
    times.append(time.perf_counter() - start)
print("poplib listing of %d messages: %.1f ms (best of 3: %.1f ms)"
      % (len(listing), sum(times) / len(times) * 1000, min(times) * 1000))
PY
