#!/usr/bin/env bash
# Unpacks Debian's libimagequant source package, the version of the installed libimagequant-dev,
# into DIR (default build/deps/libimagequant), once, for the Windows fmtplug.exe to build it in.
# apt runs with a configuration of its own under the build folder (deb-src entries derived from the
# machine's Debian sources, its own lists and cache), so it needs no root and changes nothing of the
# system's.
# Usage: scripts/fetch-imagequant-source.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${FMT_BUILD_ROOT:-build}
target=${1:-$root/deps/libimagequant}
[ -f "$target/libimagequant.c" ] && exit 0

version=$(dpkg-query -W -f='${source:Version}\n' libimagequant-dev | head -n 1)
apt_dir=$(realpath -m "$root/deps/apt")
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"

# deb822 stanzas become deb-src stanzas; one-line "deb ..." entries become "deb-src ...".
: >"$apt_dir/sources.list.d/deb-src.sources"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  grep -qE '^Types:.*\bdeb\b' "$f" && grep -qE '^URIs:.*debian' "$f" || continue
  sed -E 's/^Types:.*/Types: deb-src/' "$f" >>"$apt_dir/sources.list.d/deb-src.sources"
  echo >>"$apt_dir/sources.list.d/deb-src.sources"
done
: >"$apt_dir/sources.list"
if [ -f /etc/apt/sources.list ]; then
  grep -E '^deb .*debian' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' >"$apt_dir/sources.list" || true
fi

apt_private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1"
             -o "APT::Sandbox::User=$(id -un)")
work=$(mktemp -d "${TMPDIR:-/tmp}/fmtplug-imagequant.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! apt-get "${apt_private[@]}" update >"$work/log" 2>&1 ||
   ! (cd "$work" && apt-get "${apt_private[@]}" source "libimagequant=$version" >>log 2>&1); then
  cat "$work/log" >&2
  exit 1
fi
tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libimagequant-*' | head -n 1)
[ -n "$tree" ] || { echo "apt-get source gave no libimagequant tree" >&2; exit 1; }
mkdir -p "$(dirname "$target")"
rm -rf "$target"
mv "$tree" "$target"
echo "libimagequant $version source in $target"
