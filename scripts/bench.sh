#!/usr/bin/env bash
# Builds the benchmarks and runs each of them: the module beside the peer libraries, in one process.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build=${FMT_BUILD_ROOT:-build}/bench
jpeg_source=$(realpath -m "${FMT_BUILD_ROOT:-build}/deps/libjpeg-turbo")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFMT_JPEG_SOURCE_DIR="$jpeg_source" -DFMT_TESTS=OFF -DFMT_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
