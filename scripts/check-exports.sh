#!/usr/bin/env bash
# The module exports exactly the fifteen fmt_ entry points of src/api/exports.map.
set -euo pipefail
module=$1
map=$(dirname "$0")/../src/api/exports.map
want=$(grep -oE 'fmt_[A-Za-z]+' "$map" | sort)
have=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
  echo "exported symbols of $module differ from exports.map:" >&2
  diff <(echo "$want") <(echo "$have") >&2 || true
  exit 1
fi
echo "exports: $(echo "$have" | wc -l) fmt_ entry points"
