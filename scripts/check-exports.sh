#!/usr/bin/env bash
# The module exports exactly the fifteen fmt_ entry points of src/api/exports.map: the shared
# library's dynamic symbols, or the DLL's export table (undecorated names).
set -euo pipefail
module=$1
map=$(dirname "$0")/../src/api/exports.map
want=$(grep -oE 'fmt_[A-Za-z]+' "$map" | sort)
case "$module" in
  *.dll)
    have=$(i686-w64-mingw32-objdump -p "$module" |
      sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/{print $NF}' | sort) ;;
  *)
    have=$(nm -D --defined-only "$module" | awk '{print $3}' | sort) ;;
esac
if [ "$want" != "$have" ]; then
  echo "exported symbols of $module differ from exports.map:" >&2
  diff <(echo "$want") <(echo "$have") >&2 || true
  exit 1
fi
echo "exports: $(echo "$have" | wc -l) fmt_ entry points"
