#!/usr/bin/env bash
# Builds the 32-bit Windows DLL and fmtplug.exe and leaves them, with the header, in
# build/fmtplug-win32.zip for a Windows user to take.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
root=${FMT_BUILD_ROOT:-build}
build=$root/win32
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
  -DFMT_JPEG_SOURCE_DIR="$(realpath -m "$root/deps/libjpeg-turbo")" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fmtmodule fmtplug_cli
stage=$(mktemp -d "$root/package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/fmtplug/include/fmtplug"
cp "$build/fmtplug.dll" "$build/fmtplug.exe" "$stage/fmtplug/"
cp include/fmtplug/fmtplug.h "$stage/fmtplug/include/fmtplug/"
zip=$(realpath -m "$root/fmtplug-win32.zip")
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip fmtplug)
echo "$zip"
