#!/usr/bin/env bash
# Unpacks Debian's libjpeg-turbo source package, the version of the installed libjpeg62-turbo-dev,
# into DIR (default build/deps/libjpeg-turbo), once: later builds use the tree offline. The deb-src
# entry it needs is derived from the machine's own Debian sources, so the archive stays the one the
# machine already uses.
# Usage: scripts/fetch-jpeg-source.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-${FMT_BUILD_ROOT:-build}/deps/libjpeg-turbo}
[ -f "$target/CMakeLists.txt" ] && exit 0

version=$(dpkg-query -W -f='${source:Version}\n' libjpeg62-turbo-dev | head -n 1)
derived=/etc/apt/sources.list.d/fmtplug-deb-src.sources

has_deb_src() {
  grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/
}

# deb822 stanzas become deb-src stanzas; one-line "deb ..." entries become "deb-src ...".
derive_deb_src() {
  local out=$1
  : >"$out"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$out" ] || continue
    grep -qE '^Types:.*\bdeb\b' "$f" && grep -qE '^URIs:.*debian' "$f" || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >>"$out"
    echo >>"$out"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb .*debian' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' >"${out%.sources}.list" || true
  fi
}

if ! has_deb_src; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "no deb-src entry for the libjpeg-turbo source package; run this script as root once" >&2
    exit 1
  fi
  derive_deb_src "$derived"
  apt-get update -qq
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fmtplug-jpeg.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get source "libjpeg-turbo=$version" >log 2>&1); then
  cat "$work/log" >&2
  exit 1
fi
tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
[ -n "$tree" ] || { echo "apt-get source gave no libjpeg-turbo tree" >&2; exit 1; }
mkdir -p "$(dirname "$target")"
rm -rf "$target"
mv "$tree" "$target"
echo "libjpeg-turbo $version source in $target"
