#!/usr/bin/env bash
# Builds Quillbox and shows the sample folder document.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quillbox-cli
./build/src/quillbox-cli folder show samples/demo.qb
