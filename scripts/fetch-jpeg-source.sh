#!/usr/bin/env bash
# Unpacks Debian's libjpeg-turbo source package, the version of the installed libjpeg62-turbo-dev,
# into DIR (default build/deps/libjpeg-turbo), once: later builds use the tree offline. apt runs with
# a configuration of its own beside DIR (deb-src entries derived from the machine's Debian sources,
# its own package lists and cache), so the fetch needs no root and changes nothing outside DIR's
# folder; that configuration is removed again once the source is unpacked.
# Usage: scripts/fetch-jpeg-source.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
target=$(realpath -m "${1:-${FMT_BUILD_ROOT:-build}/deps/libjpeg-turbo}")
[ -f "$target/CMakeLists.txt" ] && exit 0

version=$(dpkg-query -W -f='${source:Version}\n' libjpeg62-turbo-dev | head -n 1)
[ -n "$version" ] || { echo "libjpeg62-turbo-dev is not installed (scripts/install-deps.sh run)" >&2; exit 1; }
deps=$(dirname "$target")
mkdir -p "$deps"
work=$(mktemp -d "$deps/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
apt_root=$work/apt
mkdir -p "$apt_root/sources.list.d" "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$work/unpack"

# deb822 stanzas of the Debian archive become deb-src stanzas; one-line "deb ..." entries become
# "deb-src ...". Keyrings stay the system's, read only.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  grep -qE '^Types:(.* )?deb( |$)' "$f" && grep -qE '^URIs:.*debian' "$f" || continue
  sed -E 's/^Types:.*/Types: deb-src/' "$f" >>"$apt_root/sources.list.d/debian-src.sources"
  echo >>"$apt_root/sources.list.d/debian-src.sources"
done
: >"$apt_root/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  grep -E '^deb .*debian' "$f" | sed -E 's/^deb /deb-src /' >>"$apt_root/sources.list" || true
done

# Downloads run as the calling user: apt drops to its sandbox user only as root, and that user
# could not write into a private folder.
apt_options=(-o "Dir::Etc::SourceList=$apt_root/sources.list" -o "Dir::Etc::SourceParts=$apt_root/sources.list.d"
             -o "Dir::State::Lists=$apt_root/lists" -o "Dir::Cache=$apt_root/cache"
             -o "APT::Sandbox::User=$(id -un)" -o "Acquire::Languages=none")
if ! apt-get "${apt_options[@]}" -qq update >"$work/log" 2>&1 ||
   ! (cd "$work/unpack" && apt-get "${apt_options[@]}" source "libjpeg-turbo=$version" >>"$work/log" 2>&1); then
  cat "$work/log" >&2
  echo "could not fetch the libjpeg-turbo $version source package" >&2
  exit 1
fi
tree=$(find "$work/unpack" -mindepth 1 -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
[ -n "$tree" ] || { echo "apt-get source gave no libjpeg-turbo tree" >&2; exit 1; }
rm -rf "$target"
mv "$tree" "$target"
echo "libjpeg-turbo $version source in $target"
