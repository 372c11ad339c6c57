#!/usr/bin/env bash
# Builds the module and the command-line host, shows the formats and the bundled samples, and writes
# one sample again as PNG, interlaced grey PNG and GIF, decoded again through the module.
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
out="$build/demo"
mkdir -p "$out"
"$build/fmtplug" convert samples/testorig.jpg "$out/testorig.png"
"$build/fmtplug" convert samples/testorig.jpg "$out/testorig-grey.png" --gray --interlace --text Title=demo
"$build/fmtplug" convert samples/basn2c08.png "$out/basn2c08.gif"
for written in "$out"/*; do
  echo
  "$build/fmtplug" info --check "$written"
done
