#!/usr/bin/env bash
# The test command: installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${QB_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DQB_SANITIZE=ON -DQB_WERROR=ON -DQB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"
