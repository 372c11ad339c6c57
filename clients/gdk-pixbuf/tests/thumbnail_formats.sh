#!/bin/sh
# gdk-pixbuf-thumbnailer on a file of every format through the module's loaders: each thumbnail
# must be a PNG of the asked size. The JNG goes once more without its name, so only its magic bytes
# (the shared-mime-info entry the loader installs) can say what it is.
# Usage: thumbnail_formats.sh SCRATCH FILE...
set -eu
scratch=$1
shift
mkdir -p "$scratch"
check() {
  gdk-pixbuf-thumbnailer -s 48 "$1" "$scratch/thumb.png"
  size=$(od -An -tu1 -j16 -N8 "$scratch/thumb.png" | tr -s ' ')
  case "$size" in
    " 0 0 0 48 0 0 0 "*|" 0 0 0 "*" 0 0 0 48") echo "$1: thumbnail$size" ;;
    *) echo "$1: no 48-pixel thumbnail (IHDR size$size)" >&2; exit 1 ;;
  esac
  rm -f "$scratch/thumb.png"
}
for f in "$@"; do
  check "$f"
done
for f in "$@"; do
  case "$f" in
    *.jng) cp "$f" "$scratch/unnamed"; check "$scratch/unnamed" ;;
  esac
done
