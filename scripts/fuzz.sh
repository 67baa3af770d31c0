#!/usr/bin/env bash
# Long fuzz runs: builds the libFuzzer programs with clang in build-fuzz and
# runs one of them for the given seconds over its corpus (build-fuzz/corpus/
# TARGET, started from the seeds in fuzz/seeds/TARGET). Findings are written
# to build-fuzz/findings/TARGET. Usage: scripts/fuzz.sh TARGET SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS (targets: $(ls fuzz/seeds | tr '\n' ' '))" >&2
  exit 2
fi
target=$1
seconds=$2
if [ ! -d "fuzz/seeds/$target" ]; then
  echo "no fuzz target $target" >&2
  exit 2
fi

build=${QB_FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$build"
# Several runs may start at once on a fresh tree: one configures and builds at a time.
(
  flock 9
  cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQB_FUZZ=ON -DQB_BUILD_GUI=OFF \
    -DQB_BUILD_TESTS=OFF -DQB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target "fuzz_$target"
) 9>"$build/.build-lock"

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=262144 -timeout=20 \
  -rss_limit_mb=2560 -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "fuzz/seeds/$target"
