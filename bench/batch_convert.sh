#!/bin/sh
# Batch conversion: fmtplug convert -o DIR --to png on one job and on every core, over the corpus
# and over the bench photographs (each linked under 8 names, so the batch has enough work to
# share), with the speed-up beside linear; the corpus's floor, its longest file alone. Then the
# machine's own floor for this work: as many one-job batches of the photographs at once as there
# are jobs, each in a process of its own, against one alone; the batch's speed-up is shown as a
# fraction of that too. Prints the load average: the machine may be shared.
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
copies() {  # the mean wall time of $1 one-job batches of the photographs run at once
  n=$1 start=$(date +%s.%N)
  for i in $(seq "$n"); do
    (rm -rf "$scratch/copy$i" && mkdir "$scratch/copy$i" &&
     "$fmtplug" -q convert -o "$scratch/copy$i" --to png --level 3 --jobs 1 "$scratch"/photos/* >/dev/null 2>&1
     echo "$(date +%s.%N) - $start" | bc > "$scratch/copy$i.seconds") &
  done
  wait
  cat "$scratch"/copy*.seconds | awk '{ s += $1 } END { print s / NR }'
  rm -rf "$scratch"/copy*
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
report "corpus ($(ls "$scratch"/corpus | wc -l) files)" "$scratch"/corpus/*
corpus_one=$one corpus_many=$many
# No batch ends before its longest file: that file converted alone bounds the corpus's speed-up.
longest=0 longest_file=
for f in "$scratch"/corpus/*; do
  t=$(seconds 1 "$f")
  if [ "$(echo "$t > $longest" | bc)" = 1 ]; then longest=$t longest_file=$(basename "$f"); fi
done
printf '%-34s %s alone %.3f s: the speed-up is at most %.2f (%.2f x linear); the batch reaches %.2f of it\n' \
  "corpus floor" "$longest_file" "$longest" "$(echo "$corpus_one / $longest" | bc -l)" \
  "$(echo "$corpus_one / $longest / $jobs" | bc -l)" "$(echo "$longest / $corpus_many" | bc -l)"
report "bench photos ($(ls "$scratch"/photos | wc -l) files)" "$scratch"/photos/*
best_copies() {  # the best of three
  best=
  for run in 1 2 3; do
    t=$(copies "$1")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
alone=$(best_copies 1) together=$(best_copies "$jobs")
floor=$(echo "$alone / $together" | bc -l)
printf '%-34s 1 alone %7.3f s   %2s at once %7.3f s each: the floor is %.2f x linear\n' "one-job batches, own processes" \
  "$alone" "$jobs" "$together" "$floor"
printf '%-34s %.2f x linear is %.2f of the floor\n' "bench photos" "$(echo "$one / $many / $jobs" | bc -l)" \
  "$(echo "$one / $many / $jobs / $floor" | bc -l)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
