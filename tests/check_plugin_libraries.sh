#!/usr/bin/env bash
# The plug-in exports its three entry points only and needs the P2P client
# library (found next to it), cJSON and the window layers, nothing of ZROnvif;
# the P2P client library exports exactly the calls its header declares (and
# its test hooks).
set -euo pipefail
plugin=$1 p2p=$2 header=$3
fail() { echo "$*"; exit 1; }
have=$(nm -D --defined-only "$plugin" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$have" = "NP_GetEntryPoints NP_Initialize NP_Shutdown " ] || fail "plug-in exports: $have"
needed=$(readelf -d "$plugin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
for lib in libP2PTandu.so libzrw32lite.so; do
  grep -qx "$lib" <<<"$needed" || fail "plug-in does not need $lib"
done
grep -q '^libcjson' <<<"$needed" || fail "plug-in does not need cJSON"
if grep -qi zronvif <<<"$needed"; then fail "plug-in needs the SDK: $needed"; fi
readelf -d "$plugin" | grep -q 'R.*PATH.*\[\$ORIGIN\]' || fail "plug-in has no \$ORIGIN run path"
want=$(grep -oE 'P2PTandu_[A-Za-z]+\(' "$header" | tr -d '(' | sort -u)
have=$(nm -D --defined-only "$p2p" | awk '{print $3}' | grep -v '^P2PTanduTest_' | sort -u)
[ "$want" = "$have" ] || { diff <(echo "$want") <(echo "$have") || true; fail "P2P library exports differ"; }
# The plug-in refers to no call beyond the library's table (ordinals 1-40 of
# the header): it must load beside a library built to that table alone.
table=$(sed -n '/^\/\/ Ordinals of the calls/,/^\/\/ These are the library.s table/p' "$header" \
  | grep -oE '\b([1-9]|[1-3][0-9]|40) [A-Z][A-Za-z]+' | awk '{print "P2PTandu_" $2}' | sort -u)
[ "$(wc -l <<<"$table")" -eq 38 ] || fail "the header's table has not its 38 calls: $table"
used=$(nm -D --undefined-only "$plugin" | awk '{print $2}' | grep '^P2PTandu_' | sort -u)
beyond=$(comm -23 <(echo "$used") <(echo "$table"))
[ -z "$beyond" ] || fail "plug-in refers to calls beyond the library's table: $beyond"
echo "plug-in libraries ok"
