#!/bin/sh
# Batch conversion: fmtplug convert -o DIR --to png on one job and on every core, over the corpus
# and over the bench photographs (each linked under 8 names, so the batch has enough work to
# share), with the speed-up beside linear. Prints the load average too: the machine may be shared.
# Usage: bench/batch_convert.sh FMTPLUG CORPUS BENCH [JOBS]
set -eu
fmtplug=$1 corpus=$2 bench=$3 jobs=${4:-$(nproc)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/photos" "$scratch/corpus"
# Links with the folder in the name: the batch refuses two inputs writing one output.
for f in "$corpus"/png/*.png "$corpus"/jpeg/*.jpg "$corpus"/jng/*.jng "$corpus"/gif/*.gif "$corpus"/gif-suite/*.gif; do
  ln -s "$f" "$scratch/corpus/$(basename "$(dirname "$f")")-$(basename "$f")"
done
for i in 1 2 3 4 5 6 7 8; do
  for f in "$bench"/*.png "$bench"/*.jpg "$bench"/*.jng "$bench"/photo.gif; do
    name=$(basename "$f"); ln -s "$f" "$scratch/photos/$i-${name%.*}-${name##*.}.${name##*.}"
  done
done
seconds() {  # the best of three runs of a batch on $1 jobs
  j=$1; shift
  best=
  for run in 1 2 3; do
    rm -rf "$scratch/out" && mkdir "$scratch/out"
    start=$(date +%s.%N)
    "$fmtplug" -q convert -o "$scratch/out" --to png --level 3 --jobs "$j" "$@" 2>/dev/null >/dev/null || true
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
report() {
  label=$1; shift
  one=$(seconds 1 "$@")
  many=$(seconds "$jobs" "$@")
  printf '%-34s 1 job %7.3f s   %2s jobs %7.3f s   speed-up %5.2f (%.2f x linear)\n' "$label" "$one" "$jobs" \
    "$many" "$(echo "$one / $many" | bc -l)" "$(echo "$one / $many / $jobs" | bc -l)"
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
report "corpus ($(ls "$scratch"/corpus | wc -l) files)" "$scratch"/corpus/*
report "bench photos ($(ls "$scratch"/photos | wc -l) files)" "$scratch"/photos/*
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
