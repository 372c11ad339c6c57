#!/usr/bin/env bash
# The module exports exactly the fifteen fmt_ entry points of src/api/exports.map: the shared
# library's dynamic symbols, or the DLL's export table (undecorated names). And it defines none of
# the test switches of src/runtime/test_hooks.h, not even as local symbols: they belong to the test
# build's library alone.
set -euo pipefail
module=$1
src=$(dirname "$0")/../src
want=$(grep -oE 'fmt_[A-Za-z]+' "$src/api/exports.map" | sort)
case "$module" in
  *.dll)
    nm=i686-w64-mingw32-nm
    have=$(i686-w64-mingw32-objdump -p "$module" |
      sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/{print $NF}' | sort) ;;
  *)
    nm=nm
    have=$(nm -D --defined-only "$module" | awk '{print $3}' | sort) ;;
esac
if [ "$want" != "$have" ]; then
  echo "exported symbols of $module differ from exports.map:" >&2
  diff <(echo "$want") <(echo "$have") >&2 || true
  exit 1
fi
echo "exports: $(echo "$have" | wc -l) fmt_ entry points"

# The switches are the functions declared after #ifdef FMT_TEST_HOOKS up to what the module reads
# (in the module those readers are constants, though an unoptimised build may keep them); their
# state is g_hooks.
hooks=$(sed -n '/^#ifdef FMT_TEST_HOOKS/,/What the module reads/p' "$src/runtime/test_hooks.h" |
  grep -oE '^[a-z].* ([A-Za-z]+)\(' | grep -oE '[A-Za-z]+\($' | tr -d '(')
pattern="fmt::($(echo $hooks g_hooks | tr ' ' '|'))\\b"
found=$("$nm" -C "$module" 2>/dev/null | grep -E "$pattern" || true)
if [ -n "$found" ]; then
  echo "$module defines test switches:" >&2
  echo "$found" >&2
  exit 1
fi
echo "test switches: none of $(echo $hooks | wc -w) in the module"
