#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, when missing, and
# unpacks the libjpeg-turbo source package the JPEG engines are built from (scripts/fetch-jpeg-source.sh).
# run: what the release build and scripts/demo.sh use; test: that and what the tests, the fuzz build
# and the benchmarks use. --list prints the set and installs nothing.
# Usage: scripts/install-deps.sh [--list] [run|test]
set -euo pipefail
list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
mode=${1:-test}

native=(cmake g++ make pkg-config nasm dpkg-dev zlib1g-dev libjpeg62-turbo-dev libisal-dev libdeflate-dev
        libimagequant-dev)
testing=(googletest pngcheck libpng-dev libgif-dev libspng-dev libbenchmark-dev libimagequant-dev:i386
         imagemagick libmng-dev clang libclang-rt-dev
         g++-multilib zlib1g-dev:i386 libjpeg62-turbo-dev:i386 libpng-dev:i386 libgif-dev:i386 gifsicle
         g++-mingw-w64-i686 libz-mingw-w64-dev wine32:i386
         llvm lld clang libimage-exiftool-perl)
# The clients: the gdk-pixbuf loader and gdk-pixbuf's own tests, the Python package and its wheel,
# the netpbm pipeline (ImageMagick is above).
testing+=(libgdk-pixbuf-2.0-dev gdk-pixbuf-tests shared-mime-info python3-venv python3-pip python3-setuptools
          python3-wheel python3-numpy python3-pil python3-pytest python3-dask python3-distributed netpbm)
wanted=("${native[@]}")
[ "$mode" = test ] && wanted+=("${testing[@]}")
if [ "$list" = 1 ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exec "$(dirname "$0")/fetch-jpeg-source.sh"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them as root (the i386 ones need: dpkg --add-architecture i386)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386'; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
exec "$(dirname "$0")/fetch-jpeg-source.sh"
