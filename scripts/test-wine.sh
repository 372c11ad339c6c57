#!/usr/bin/env bash
# The Windows build under Wine: its C host checks the DLL's format table, record sizes, answers to
# bad handles and allocation kinds; then every file of the corpus is decoded with the Linux build's
# fmtplug and with the Windows build's fmtplug.exe loading fmtplug.dll, and each must give the same
# exit status and byte-identical pages (PPM), and so must a batch conversion on worker threads; a
# PNG saved on four threads must read back as its source.
# Prints both builds' total decode time. The Wine prefix lives in the Windows build.
# Usage: scripts/test-wine.sh LINUX_BUILD WINDOWS_BUILD [CORPUS]
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
corpus=$(realpath "${3:-$(dirname "$0")/../../shared/corpus}")
# A program from PATH, else where the installed wine32 packages put it (Debian keeps them off PATH).
wine_program() {
  local path
  path=$(command -v "$1" || true)
  if [ -z "$path" ]; then
    path=$(dpkg-query -L wine32:i386 libwine:i386 2>/dev/null | grep "/$1\$" |
           while read -r f; do [ -f "$f" ] && [ -x "$f" ] && echo "$f"; done | head -n 1 || true)
  fi
  [ -n "$path" ] || { echo "no $1: install wine32:i386 (scripts/install-deps.sh test)" >&2; return 1; }
  echo "$path"
}
wine=$(wine_program wine)
wineserver=$(wine_program wineserver)
export WINEPREFIX="$windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$WINEPREFIX"
out=$(mktemp -d "$windows/corpus.XXXXXX")
# One server for all the runs, ended with the script.
"$wineserver" -p
trap '"$wineserver" -k; rm -rf "$out"' EXIT

"$wine" "$windows/abi_host.exe" "$windows/fmtplug.dll" "$corpus/jpeg/tiny_grey_7x5.jpg" \
  "$corpus/png/basn2c08.png" "$corpus/png/basn6a08.png" "$corpus/png/basi0g08.png" "$corpus/jpeg/testorig.jpg"

now() { date +%s%N; }
linuxTime=0 wineTime=0 files=0 failures=0
while IFS= read -r file; do
  key=${file#"$corpus"/}
  key=${key//\//_}
  mkdir -p "$out/linux/$key" "$out/wine/$key"
  start=$(now)
  linuxStatus=0
  "$linux/fmtplug" decode "$file" "$out/linux/$key/%d.ppm" >/dev/null 2>&1 || linuxStatus=$?
  middle=$(now)
  wineStatus=0
  "$wine" "$windows/fmtplug.exe" decode "$file" "$out/wine/$key/%d.ppm" >/dev/null 2>&1 || wineStatus=$?
  end=$(now)
  linuxTime=$((linuxTime + middle - start))
  wineTime=$((wineTime + end - middle))
  files=$((files + 1))
  if [ "$linuxStatus" != "$wineStatus" ] || ! diff -r -q "$out/linux/$key" "$out/wine/$key" >/dev/null; then
    echo "differs under Wine: ${file#"$corpus"/} (exit status $linuxStatus on Linux, $wineStatus under Wine)" >&2
    failures=$((failures + 1))
  fi
done < <(find "$corpus" -type f \( -name '*.png' -o -name '*.gif' -o -name '*.jpg' -o -name '*.jng' \) | sort)

echo "corpus under Wine: $files files, $failures differing; decode time $((linuxTime / 1000000)) ms on Linux," \
     "$((wineTime / 1000000)) ms under Wine (process start included)"

# Batch conversion on worker threads (the module is called off the main thread there): every
# page equal to the Linux build's, the same exit status.
batch=("$corpus"/png/basn2c08.png "$corpus"/png/basi3p02.png "$corpus"/jpeg/hopper.jpg "$corpus"/jpeg/progressive.jpg
       "$corpus"/jng/colour.jng "$corpus"/png/xd0n2c08.png)
mkdir -p "$out/batch-linux" "$out/batch-wine"
linuxStatus=0 wineStatus=0
"$linux/fmtplug" -q convert -o "$out/batch-linux" --to ppm --jobs 3 "${batch[@]}" 2>/dev/null || linuxStatus=$?
"$wine" "$windows/fmtplug.exe" -q convert -o "$out/batch-wine" --to ppm --jobs 3 "${batch[@]}" >/dev/null 2>&1 ||
  wineStatus=$?
if [ "$linuxStatus" != "$wineStatus" ] || ! diff -r -q "$out/batch-linux" "$out/batch-wine" >/dev/null; then
  echo "batch conversion differs under Wine (exit status $linuxStatus on Linux, $wineStatus under Wine)" >&2
  failures=$((failures + 1))
fi
# A PNG saved on worker threads: the Windows build has no whole-buffer deflater, so an image of
# several megabytes goes to the segments there. Its pixels, read back on Linux, must be the source's.
bench=$(sed -n 's/^FMT_BENCH_DIR:PATH=//p' "$linux/CMakeCache.txt")
"$linux/fmtplug" decode "$bench/photo_rgb8.png" "$out/threads-source.ppm" >/dev/null 2>&1
wineStatus=0
"$wine" "$windows/fmtplug.exe" -q convert "$bench/photo_rgb8.png" "$out/threads.png" --threads 4 >/dev/null 2>&1 ||
  wineStatus=$?
linuxStatus=0
"$linux/fmtplug" decode "$out/threads.png" "$out/threads-back.ppm" >/dev/null 2>&1 || linuxStatus=$?
if [ "$wineStatus" != 0 ] || [ "$linuxStatus" != 0 ] || ! cmp -s "$out/threads-source.ppm" "$out/threads-back.ppm"; then
  echo "a PNG saved on four threads under Wine does not read back as its source" >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
