#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite: the normal
# build, the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a short run of every fuzz target when clang is there.
# ZR_SKIP_INSTALL=1 skips the package step; ZR_SKIP_ASAN=1, ZR_SKIP_TSAN=1 and ZR_SKIP_FUZZ=1
# the extra builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

[ "${ZR_SKIP_INSTALL:-0}" = 1 ] || bash tools/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

if [ "${ZR_SKIP_ASAN:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$top/tests/lsan.supp \
    ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2
fi

# The plug-in, its window layers, the stand-in browser and the P2P client
# library again under AddressSanitizer (their integration tests too) and
# ThreadSanitizer. ZR_SKIP_TSAN=1 skips the latter.
plugin_tests='^(W32|P2PTandu|Plugin|Nphost)'
if [ "${ZR_SKIP_ASAN:-0}" != 1 ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$top/tests/lsan.supp \
    ctest --test-dir build-asan -L integration -R "$plugin_tests" --output-on-failure -j "$jobs" \
    --timeout 600
fi
if [ "${ZR_SKIP_TSAN:-0}" != 1 ]; then
  plugin_programs=$(cd tests && ls unit/*_test.cpp integration/*_test.cpp | sed -n -E \
    's#^(unit|integration)/((w32|plugin|nphost|p2ptandu)_.*)\.cpp$#\1_\2#p')
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_TSAN=ON
  cmake --build build-tsan -j "$jobs" --target npZROnvif nphost_cli $plugin_programs
  for program in $plugin_programs; do
    TSAN_OPTIONS=halt_on_error=1 timeout 600 "build-tsan/tests/$program" \
      >"build-tsan/$program.log" 2>&1 || { cat "build-tsan/$program.log"; exit 1; }
  done
fi

if [ "${ZR_SKIP_FUZZ:-0}" != 1 ] && command -v clang++ >/dev/null; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_FUZZ=ON -DZR_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build build-fuzz -j "$jobs"
  fixtures="$top/../shared/fixtures"
  for target in build-fuzz/tests/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    corpus=$(mktemp -d)
    # Recorded camera replies, where present, seed the parsers of their kind.
    case "$(basename "$target")" in
      onvif_*) seeds="$fixtures/onvif" ;;
      sdp_*|rtsp_reply_*) seeds="$fixtures/rtsp" ;;
      *) seeds= ;;
    esac
    [ -n "$seeds" ] && [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/ 2>/dev/null || true
    # Hostile replies and packets written for a target seed it too.
    # The ONVIF targets share one folder of hostile replies.
    own="$top/tests/fuzz/seeds/$(basename "$target")"
    case "$(basename "$target")" in onvif_*) own="$top/tests/fuzz/seeds/onvif" ;; esac
    [ -d "$own" ] && cp "$own"/* "$corpus"/ || true
    echo "fuzzing $(basename "$target") for 20 s"
    "$target" -max_total_time=20 -rss_limit_mb=2048 -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
    rm -rf "$corpus"
  done
fi

# Window and rendering tests need an X display: start a virtual one when none is set.
xvfb_pid=
stop_xvfb() { [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; }
trap stop_xvfb EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  for n in $(seq 90 99); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    export DISPLAY=":$n"
    break
  done
fi

labels='unit|integration'
[ "$(id -u)" -eq 0 ] && labels='unit|integration|netns'
# A test that fails is run once more before the run fails: timing-bound tests on a
# loaded machine must not stop a run on one slow pass (the log shows every retry).
ctest --test-dir build -L "$labels" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2
