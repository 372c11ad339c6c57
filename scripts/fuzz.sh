#!/usr/bin/env bash
# Runs one libFuzzer target for a number of seconds with a worker on every core but three (at most 10).
# Usage: scripts/fuzz.sh TARGET SECONDS
#   TARGET: png gif jpeg jng (decoding), png_encode gif_encode jng_encode jpeg_encode, gif_edit, append
# The corpus grows in build/fuzz/corpus/TARGET (seeded from the shared corpus), findings land in
# build/fuzz/findings/TARGET, and the log in build/fuzz/TARGET.log. FMT_FUZZ_WORKERS overrides the count.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS" >&2
  exit 2
fi
target=$1 seconds=$2
build=${FMT_BUILD_ROOT:-build}/fuzz
corpus=${FMT_CORPUS_DIR:-../shared/corpus}

case $target in
  png|png_encode) seeds=(png) dict=png ;;
  jng|jng_encode) seeds=(jng) dict=png ;;
  gif|gif_encode|gif_edit) seeds=(gif gif-suite) dict=gif ;;
  jpeg|jpeg_encode) seeds=(jpeg) dict= ;;
  append) seeds=(gif png) dict=png ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DFMT_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 4 --target "fuzz_$target" >/dev/null

workers=${FMT_FUZZ_WORKERS:-$(( $(nproc) - 3 ))}
[ "$workers" -gt 10 ] && workers=10
[ "$workers" -lt 1 ] && workers=1

work="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$work" "$findings"
for s in "${seeds[@]}"; do
  find "$corpus/$s" -maxdepth 1 -type f ! -name '*.md' ! -name '*README*' ! -name '*LICENSE*' -exec cp -n {} "$work/" \;
done

options=(-fork="$workers" -max_total_time="$seconds" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1
         -timeout=10 -rss_limit_mb=2048 -max_len=1048576 -artifact_prefix="$findings/")
[ -n "$dict" ] && options+=(-dict="tests/fuzz/dict/$dict.dict")
echo "fuzzing $target for ${seconds}s with $workers workers; log in $build/$target.log"
start=$(date +%s)
"$build/tests/fuzz/fuzz_$target" "${options[@]}" "$work" >"$build/$target.log" 2>&1 || true
echo "ran $(( $(date +%s) - start ))s"
grep -E '^#[0-9]+: cov' "$build/$target.log" | tail -1 || true
found=$(find "$findings" -type f | wc -l)
echo "findings: $found in $findings"
