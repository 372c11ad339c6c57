#!/usr/bin/env bash
# The Windows zip holds what a Windows user needs and each part works: the files listed below and
# no others; the .def and both import libraries name exactly the fifteen exports; a C host linked
# through the mingw-w64 import library and one linked the MSVC way through fmtplug.lib (clang and
# lld-link) call the DLL under Wine; and fmtplug.exe makes a palette (an RGB PNG converted to GIF).
# The Wine prefix lives beside the zip.
# Usage: scripts/check-windows-package.sh ZIP
set -euo pipefail
zip=$(realpath "$1")
cd "$(dirname "$0")/.."
wine=$(command -v wine || echo /usr/lib/wine/wine)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX="$(dirname "$zip")/wineprefix-package" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
work=$(mktemp -d "$(dirname "$zip")/package-check.XXXXXX")
"$wineserver" -p
trap '"$wineserver" -k; rm -rf "$work"' EXIT
fail() { echo "fmtplug-win32.zip: $*" >&2; exit 1; }

expected="fmtplug/COPYING.libimagequant.txt
fmtplug/README.txt
fmtplug/fmtplug.dll
fmtplug/fmtplug.exe
fmtplug/include/fmtplug/fmtplug.h
fmtplug/lib/fmtplug.def
fmtplug/lib/fmtplug.lib
fmtplug/lib/libfmtplug.dll.a"
listed=$(cd "$work" && cmake -E tar tf "$zip" | grep -v '/$' | sort)
[ "$listed" = "$expected" ] || fail "holds
$listed
instead of
$expected"
(cd "$work" && cmake -E tar xf "$zip")
package=$work/fmtplug

exports=$(grep -oE 'fmt_[A-Za-z]+' src/api/exports.map | sort)
[ "$(grep -oE 'fmt_[A-Za-z]+' "$package/lib/fmtplug.def" | sort)" = "$exports" ] || fail "fmtplug.def lists other names"
for library in fmtplug.lib libfmtplug.dll.a; do
  imported=$(i686-w64-mingw32-nm "$package/lib/$library" | awk '$3 ~ /^__imp__fmt_/ {sub("__imp__", "", $3); print $3}' | sort)
  [ "$imported" = "$exports" ] || fail "$library imports other names: $imported"
done

# A host that calls the DLL through an import library: exit status 0 when the interface version is
# the header's.
cat >"$work/host.c" <<'EOF'
#include "fmtplug/fmtplug.h"
int main(void) { return fmt_GetVersion() == FMT_INTERFACE_VERSION ? 0 : 1; }
EOF
cp "$package/fmtplug.dll" "$work/"
i686-w64-mingw32-gcc -I"$package/include" "$work/host.c" -L"$package/lib" -lfmtplug -o "$work/mingw_host.exe"
"$wine" "$work/mingw_host.exe" || fail "a mingw-w64 host linked with libfmtplug.dll.a does not run"
# Linked the MSVC way, /SAFESEH as Visual Studio links x86 programs. No Windows SDK or C runtime
# here: the one entry point is declared as the header declares it, main is the program's entry,
# and the DLL its one import.
cat >"$work/msvc_host.c" <<'EOF'
unsigned int __cdecl fmt_GetVersion(void);
int main(void) { return fmt_GetVersion() == 0x0100u ? 0 : 1; }
EOF
clang --target=i686-pc-windows-msvc -ffreestanding -c "$work/msvc_host.c" -o "$work/msvc_host.obj"
lld-link /nologo /safeseh /entry:main /subsystem:console /nodefaultlib "$work/msvc_host.obj" \
  "$package/lib/fmtplug.lib" /out:"$work/msvc_host.exe"
"$wine" "$work/msvc_host.exe" || fail "a host linked the MSVC way with fmtplug.lib does not run"

"$wine" "$package/fmtplug.exe" convert samples/basn2c08.png "$work/palette.gif" >/dev/null ||
  fail "fmtplug.exe does not make a palette (RGB PNG to GIF)"
echo "fmtplug-win32.zip: $(echo "$listed" | wc -l) files, import libraries and palettes work"
