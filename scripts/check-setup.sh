#!/usr/bin/env bash
# Checks the set-up the README promises, in BUILD_ROOT (default build):
# - scripts/install-deps.sh run covers scripts/demo.sh: a release build that sees only the
#   pkg-config files of that set finds every optional component the demo uses;
# - scripts/fetch-jpeg-source.sh works without root into a fresh folder and leaves the system's
#   apt configuration, lists and cache as they were (needs the Debian archive; skipped, with a
#   note, when FMT_OFFLINE=1).
# Usage: scripts/check-setup.sh [BUILD_ROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-${FMT_BUILD_ROOT:-build}}")
check=$root/setup-check
rm -rf "$check"
mkdir -p "$check/pkgconfig"
status=0

# The demo's optional components: palettes for PNG to GIF, the fast deflate engines.
demo_components=(IMAGEQUANT ISAL LIBDEFLATE)
arch=$(dpkg --print-architecture)
for p in $(scripts/install-deps.sh --list run); do
  dpkg-query -L "$p:$arch" 2>/dev/null || dpkg-query -L "$p" 2>/dev/null || true
done | grep '\.pc$' | while read -r pc; do ln -sf "$pc" "$check/pkgconfig/"; done
PKG_CONFIG_LIBDIR=$check/pkgconfig cmake -S . -B "$check/release" -DCMAKE_BUILD_TYPE=Release -DFMT_TESTS=OFF \
  -DFMT_JPEG_SOURCE_DIR="$root/deps/libjpeg-turbo" >"$check/configure.log" 2>&1 ||
  { cat "$check/configure.log" >&2; exit 1; }
for c in "${demo_components[@]}"; do
  if ! grep -qx "${c}_FOUND:INTERNAL=1" "$check/release/CMakeCache.txt"; then
    echo "the release build with the run set's packages lacks $c, which scripts/demo.sh uses" >&2
    status=1
  fi
done
[ $status = 0 ] && echo "run set covers the demo: ${demo_components[*]}"

if [ "${FMT_OFFLINE:-0}" = 1 ]; then
  echo "fetch without root: not checked (FMT_OFFLINE=1)"
  exit $status
fi
snapshot() { find /etc/apt /var/lib/apt /var/cache/apt -printf '%p %s %T@\n' 2>/dev/null | sort; }
snapshot >"$check/system-before"
as_user=()
if [ "$(id -u)" = 0 ]; then
  chown nobody "$check"
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env HOME=/nonexistent)
  if ! "${as_user[@]}" test -w "$check" -a -r scripts/fetch-jpeg-source.sh; then
    echo "note: user nobody cannot reach $check; the fetch runs as root, checked for leaving the system alone"
    as_user=()
  fi
fi
if ! "${as_user[@]}" scripts/fetch-jpeg-source.sh "$check/deps/libjpeg-turbo" >"$check/fetch.log" 2>&1; then
  cat "$check/fetch.log" >&2
  echo "fetch-jpeg-source.sh failed without root" >&2
  exit 1
fi
snapshot >"$check/system-after"
if ! diff -q "$check/system-before" "$check/system-after" >/dev/null; then
  diff "$check/system-before" "$check/system-after" >&2 || true
  echo "fetch-jpeg-source.sh changed the system's apt folders" >&2
  status=1
fi
left=$(find "$check/deps" -mindepth 1 -maxdepth 1 ! -name libjpeg-turbo)
[ -z "$left" ] || { echo "fetch-jpeg-source.sh left $left behind" >&2; status=1; }
[ -f "$check/deps/libjpeg-turbo/CMakeLists.txt" ] || { echo "fetch gave no source tree" >&2; status=1; }
[ $status = 0 ] && echo "fetch without root: source unpacked, system apt folders untouched"
rm -rf "$check/deps"
exit $status
