#!/usr/bin/env bash
# The DLL needs only what every Windows has: KERNEL32 and the system C runtime (msvcrt). The C++
# runtime, libgcc, zlib and libjpeg-turbo are linked in.
set -euo pipefail
dll=$1
imports=$(i686-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/{print tolower($3)}' | sort -u)
extra=$(echo "$imports" | grep -vxE 'kernel32\.dll|msvcrt\.dll' || true)
if [ -n "$extra" ]; then
  echo "$dll needs DLLs a Windows host may lack: $extra" >&2
  exit 1
fi
echo "imports: $(echo "$imports" | tr '\n' ' ')"
