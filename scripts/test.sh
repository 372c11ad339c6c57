#!/usr/bin/env bash
# Builds the module and runs every test: the 64-bit build, the 32-bit build, a 64-bit build with
# AddressSanitizer and UndefinedBehaviorSanitizer (which skips the tests labelled slow), the whole
# tree built with clang, and the threaded stress tests under ThreadSanitizer (twenty cold runs, then
# threaded saves side by side); and
# the 32-bit Windows DLL and fmtplug.exe with mingw-w64: exports and imports checked, the corpus
# decoded under Wine as on Linux, and the zip for Windows users packed and its parts tried. First it
# checks the set-up itself (scripts/check-setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)
build=${FMT_BUILD_ROOT:-build}
jpeg_source=$(realpath -m "${FMT_BUILD_ROOT:-build}/deps/libjpeg-turbo")
status=0
echo "== set-up"
scripts/check-setup.sh "$build" || status=1

variant() {
  local name=$1 module=$2; shift 2
  echo "== $name build"
  cmake -S . -B "$build/$name" -DCMAKE_BUILD_TYPE=Release -DFMT_JPEG_SOURCE_DIR="$jpeg_source" "$@" >/dev/null
  cmake --build "$build/$name" -j "$jobs"
  scripts/check-exports.sh "$build/$name/$module"
}

variant native libfmtplug.so
variant m32 libfmtplug.so -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/m32.cmake"
variant asan libfmtplug.so -DFMT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
variant win32 fmtplug.dll -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake"
scripts/check-dll-imports.sh "$build/win32/fmtplug.dll"
# The ThreadSanitizer build needs only the stress tests; it builds beside the clang build.
echo "== tsan build (the threaded stress tests only, beside the clang build; log in $build/tsan.log)"
(cmake -S . -B "$build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFMT_TSAN=ON -DFMT_JPEG_SOURCE_DIR="$jpeg_source" &&
   cmake --build "$build/tsan" -j "$jobs" --target thread_stress thread_segments) >"$build/tsan.log" 2>&1 &
tsan_build=$!
CC=clang CXX=clang++ variant clang libfmtplug.so
wait $tsan_build || { cat "$build/tsan.log"; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
for name in native m32 clang; do
  echo "== $name tests"
  ctest --test-dir "$build/$name" -j "$jobs" --output-on-failure || status=1
done
echo "== asan tests"
ctest --test-dir "$build/asan" -j "$jobs" --output-on-failure -LE slow || status=1
echo "== tsan: thread stress test, 20 cold runs"
stress=$build/tsan/tests/threads/thread_stress
seq 20 | xargs -P "$jobs" -I{} sh -c '"$0" >"$0.run{}.log" 2>&1 || { cat "$0.run{}.log"; exit 1; }' "$stress" ||
  status=1
echo "== tsan: threaded saves side by side"
"$build/tsan/tests/threads/thread_segments" >"$build/tsan/thread_segments.log" 2>&1 ||
  { cat "$build/tsan/thread_segments.log"; status=1; }
echo "== win32 tests (Wine)"
corpus=$(sed -n 's/^FMT_CORPUS_DIR:PATH=//p' "$build/native/CMakeCache.txt")
scripts/test-wine.sh "$build/native" "$build/win32" "$corpus" || status=1
echo "== win32 package"
{ scripts/package-windows.sh >/dev/null && scripts/check-windows-package.sh "$build/fmtplug-win32.zip"; } || status=1
exit $status
