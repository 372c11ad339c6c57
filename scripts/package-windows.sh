#!/usr/bin/env bash
# Builds the 32-bit Windows DLL and fmtplug.exe (with libimagequant, built from Debian's source
# package, so it makes palettes) and leaves them in build/fmtplug-win32.zip for a Windows user to
# take, with the header, import libraries for MSVC and mingw-w64 hosts, the .def file and a short
# text on use (scripts/windows-readme.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
root=${FMT_BUILD_ROOT:-build}
build=$root/win32
scripts/fetch-imagequant-source.sh
imagequant=$(realpath -m "$root/deps/libimagequant")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
  -DFMT_JPEG_SOURCE_DIR="$(realpath -m "$root/deps/libjpeg-turbo")" -DFMT_IMAGEQUANT_SOURCE_DIR="$imagequant" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fmtmodule fmtplug_cli
stage=$(mktemp -d "$root/package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
package=$stage/fmtplug
mkdir -p "$package/include/fmtplug" "$package/lib"
cp "$build/fmtplug.dll" "$build/fmtplug.exe" "$package/"
version=$(dpkg-query -W -f='${source:Version}' libimagequant-dev)
sed "s/@IMAGEQUANT_VERSION@/$version/" scripts/windows-readme.txt >"$package/README.txt"
cp "$imagequant/COPYRIGHT" "$package/COPYING.libimagequant.txt"
cp include/fmtplug/fmtplug.h "$package/include/fmtplug/"
cp "$build/fmtplug.def" "$build/libfmtplug.dll.a" "$package/lib/"
# MSVC's own short import format (what lib /def makes): mingw-w64's dlltool writes import objects
# without the safe-exception-handler mark, which a /SAFESEH link (Visual Studio's default for x86)
# refuses.
llvm-dlltool -m i386 -d "$build/fmtplug.def" -D fmtplug.dll -l "$package/lib/fmtplug.lib"
# Windows readers expect CRLF line ends in a text file.
for text in "$package/README.txt" "$package/COPYING.libimagequant.txt" "$package/lib/fmtplug.def"; do
  sed -i 's/\r*$/\r/' "$text"
done
zip=$(realpath -m "$root/fmtplug-win32.zip")
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip fmtplug)
echo "$zip"
