#!/usr/bin/env bash
# The shared library must export exactly the functions listed in the version script.
set -euo pipefail
lib=$1 map=$2
want=$(grep -oE '^[[:space:]]+[A-Za-z_][A-Za-z0-9_]*;' "$map" | tr -d ' \t;' | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ from $map:"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
n=$(echo "$have" | wc -l)
[ "$n" -eq 53 ] || { echo "expected 53 exports, found $n"; exit 1; }
echo "exports ok: $n"
