#!/bin/sh
# fmtplug convert -o DIR --to FORMAT FILE...: every output equals what convert IN OUT writes for
# that file, whatever the number of jobs; failures are listed and leave no output; a name that two
# inputs would write and bad --jobs are usage errors; --max-memory bounds each file.
# Usage: batch_convert.sh FMTPLUG CORPUS BENCH SCRATCH
set -u
fmtplug=$1 corpus=$2 bench=$3 scratch=$4
rm -rf "$scratch" && mkdir -p "$scratch/one" "$scratch/four" "$scratch/serial"
fail() { echo "FAILED: $*" >&2; exit 1; }
files="$corpus/png/basn3p01.png $corpus/png/basi3p02.png $corpus/png/basn6a16.png $corpus/jpeg/hopper.jpg
       $corpus/jpeg/progressive.jpg $corpus/jng/colour_alpha_png.jng $corpus/jng/grey.jng $corpus/gif/dispose_bgnd_rgba.gif"
bad="$corpus/png/xd0n2c08.png"

for f in $files; do
  name=$(basename "$f"); "$fmtplug" -q convert "$f" "$scratch/serial/${name%.*}.png" || fail "convert $f"
done
for jobs in 1 4; do
  dir=$scratch/one; [ $jobs = 4 ] && dir=$scratch/four
  "$fmtplug" -q convert -o "$dir" --to png --jobs $jobs $files $bad 2> "$scratch/errors"
  status=$?
  [ $status = 1 ] || fail "--jobs $jobs: exit status $status, not 1 for a batch with a broken file"
  grep -q "1 of 9 files not converted" "$scratch/errors" || fail "--jobs $jobs: no summary: $(cat "$scratch/errors")"
  grep -q "xd0n2c08.png: not converted" "$scratch/errors" || fail "--jobs $jobs: the broken file is not named"
  [ ! -e "$dir/xd0n2c08.png" ] || fail "--jobs $jobs: the broken file left an output"
  for f in $files; do
    name=$(basename "$f"); out=${name%.*}.png
    cmp -s "$scratch/serial/$out" "$dir/$out" || fail "--jobs $jobs: $out differs from convert IN OUT"
  done
done

"$fmtplug" -q convert -o "$scratch/one" --to png "$corpus/png/basn3p01.png" "$corpus/png/basn3p01.png" 2>/dev/null
[ $? = 2 ] || fail "two inputs writing one output is not a usage error"
for jobs in 0 x -3; do
  "$fmtplug" -q convert -o "$scratch/one" --to png --jobs "$jobs" "$corpus/png/basn3p01.png" 2>/dev/null
  [ $? = 2 ] || fail "--jobs $jobs is not a usage error"
done
"$fmtplug" -q convert -o "$scratch/one" --to jpg "$corpus/jpeg/truncated_jpeg.jpg" 2>/dev/null
[ $? = 3 ] || fail "a batch with only damaged input does not answer 3"
"$fmtplug" -q --max-memory 1 convert -o "$scratch/one" --to png "$bench/photo_rgb8.png" "$corpus/png/basn3p01.png" \
  2> "$scratch/errors"
[ $? = 4 ] || fail "a file over --max-memory does not answer 4: $(cat "$scratch/errors")"
grep -q "photo_rgb8.png: refused under --max-memory" "$scratch/errors" || fail "the refused file is not named"
echo "batch conversion: outputs equal convert IN OUT with 1 and 4 jobs; failures named; bounds kept"
