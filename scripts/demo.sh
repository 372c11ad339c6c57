#!/usr/bin/env bash
# Builds the module and the command-line host, then shows the formats and the bundled samples.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
build=${FMT_BUILD_ROOT:-build}/release
jpeg_source=$(realpath -m "${FMT_BUILD_ROOT:-build}/deps/libjpeg-turbo")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFMT_JPEG_SOURCE_DIR="$jpeg_source" -DFMT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
"$build/fmtplug" formats
for sample in samples/*.png samples/*.gif samples/*.jpg samples/*.jng; do
  echo
  "$build/fmtplug" info "$sample"
done
