#!/usr/bin/env bash
# The include check on small made-up trees: what it must accept and refuse.
set -uo pipefail
checker=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# make_tree NAME: a three-area tree (low <- mid <- top, side beside mid).
make_tree() {
  local t=$work/$1
  mkdir -p "$t/low" "$t/mid" "$t/side" "$t/top" "$t/tests"
  cat >"$t/layers.txt" <<'LAYERS'
low:
mid:  low
side: low
top:  mid
[exceptions]
side/allowed.cpp -> mid
LAYERS
  echo '#pragma once' >"$t/low/a.h"
  printf '#pragma once\n#include "low/a.h"\n' >"$t/mid/b.h"
  printf '#include "mid/b.h"\n#include "b.h"\n' >"$t/mid/b.cpp"
  printf '#include "mid/b.h"\n' >"$t/top/c.cpp"
  printf '#include "top/c.h"\n' >"$t/tests/anything_test.cpp"
  echo "$t"
}

# expect NAME WANT_RC [PATTERN] [SETUP...]: runs the checker on a fresh tree
# after SETUP (shell text run inside it) and compares rc and output.
expect() {
  local name=$1 want=$2 pattern=$3 setup=$4
  local t out rc
  t=$(make_tree "$name")
  (cd "$t" && eval "$setup")
  out=$(python3 "$checker" "$t" 2>&1); rc=$?
  if [ "$rc" -ne "$want" ] || ! grep -q -- "$pattern" <<<"$out"; then
    echo "FAIL $name: rc $rc (want $want), output:"; echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect downward_only       0 "follow layers.txt" ":"
expect through_two_layers  0 "follow layers.txt" "printf '#include \"low/a.h\"\n' >top/d.cpp"
expect upward              1 "mid/u.cpp:1: includes top/c.h" "touch top/c.h; printf '#include \"top/c.h\"\n' >mid/u.cpp"
expect crosswise           1 "side/x.cpp:2: includes mid/b.h" "printf '// x\n#include \"mid/b.h\"\n' >side/x.cpp"
expect listed_exception    0 "follow layers.txt" "printf '#include \"mid/b.h\"\n' >side/allowed.cpp"
expect exception_is_exact  1 "side/other.cpp:1" "printf '#include \"mid/b.h\"\n' >side/other.cpp"
expect unlisted_folder     1 "new/e.cpp: its folder is in no area" "mkdir new; echo >new/e.cpp"
expect missing_header      1 "\"low/none.h\" is not in the tree" "printf '#include \"low/none.h\"\n' >top/f.cpp"
expect lower_before_upper  2 "not listed above it" "printf 'top: mid\nlow:\n' >layers.txt"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
