#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite once each:
#   plain       the normal build, every test (netns ones too when root)
#   asan        unit and integration tests under AddressSanitizer and
#               UndefinedBehaviorSanitizer
#   tsan        unit and integration tests of the threaded layers under
#               ThreadSanitizer
#   fuzz        a short run of every fuzz target, when clang is there
# A test that fails once fails the run: no test is retried.
# ZR_SKIP_INSTALL=1 skips the package step; ZR_SKIP_ASAN=1, ZR_SKIP_TSAN=1 and
# ZR_SKIP_FUZZ=1 the extra builds. ZR_JOBS sets the parallel jobs (default:
# all processors; tests run three times as many at once). Each stage's
# time is printed at the end.
# The plain build comes first; the ASan, TSan and fuzz builds then run one
# after another in the background at the lowest priority while tests run
# (most tests wait on real time and leave processors idle), and each stage
# waits for its own build before its tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${ZR_JOBS:-$(nproc)}
# Most tests spend their time waiting on real time (simulated cameras and
# peers, time-outs) and leave the processors idle, so three run at once per
# processor; the few that keep a processor busy count as three (the builds
# pass this on to the tests' definitions).
tests_per_job=3
test_jobs=$((jobs * tests_per_job))

timings=()
stage_started=0
begin_stage() { stage_started=$SECONDS; echo "=== $1"; }
end_stage() { timings+=("$(printf '%-8s %4d s' "$1" $((SECONDS - stage_started)))"); }
skips=()
# Counts the skipped tests of the last ctest run in build folder $1 by reason
# (the line after gtest's "Skipped", or a script's "missing here:" line).
count_skips() {
  local log=$1/Testing/Temporary/LastTest.log reasons
  [ -f "$log" ] || return 0
  reasons=$( { grep -A1 -E ': Skipped$' "$log" | grep -vE ': Skipped$|^--$' || true
               grep -E '^missing here: ' "$log" || true; } | sort | uniq -c | sort -rn | sed 's/^ */  /')
  skips+=("$2: ${reasons:+$'\n'}${reasons:-none}")
}
report_timings() {
  local t
  echo "=== skipped tests by reason (under CI=true a missing tool, display or fixture fails instead)"
  for t in "${skips[@]}"; do echo "$t"; done
  echo "=== stage times"
  for t in "${timings[@]}"; do echo "$t"; done
}
trap_exit() { report_timings; stop_later_builds; stop_xvfb; }

# Window and rendering tests need an X display: start a virtual one when none is set.
xvfb_pid=
stop_xvfb() { [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; }
trap trap_exit EXIT

begin_stage install
[ "${ZR_SKIP_INSTALL:-0}" = 1 ] || bash tools/install-deps.sh
end_stage install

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

# The builds carry line tables only (-g1: what gtest's and the sanitizers'
# reports use; full debugging information took a third of the compile time);
# the test builds link with gold (a third of the default linker's time, for
# some 150 test programs).
line_tables_only=(
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_DEBUG=-g1" "-DCMAKE_CXX_FLAGS_DEBUG=-g1")
test_build_flags=("${line_tables_only[@]}" "-DZR_TESTS_PER_JOB=$tests_per_job"
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold)

# build_kind KIND: configures and builds one of the build folders.
build_kind() {
  case "$1" in
    plain)
      # The benchmarks are not part of the test run: they are not built here.
      cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_BENCH=OFF "${test_build_flags[@]}"
      cmake --build build -j "$jobs" ;;
    asan)
      cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=address -DZR_BENCH=OFF \
        "${test_build_flags[@]}"
      cmake --build build-asan -j "$jobs" ;;
    tsan)
      cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_SANITIZE=thread -DZR_BENCH=OFF \
        "${test_build_flags[@]}"
      cmake --build build-tsan -j "$jobs" ;;
    fuzz)
      cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_FUZZ=ON -DZR_TESTS=OFF \
        -DZR_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${line_tables_only[@]}"
      # Only the fuzz targets and what they link (not the deliverables).
      cmake --build build-fuzz -j "$jobs" --target $(cd tests/fuzz && ls -- *_fuzz.cpp | sed 's/\.cpp$//') ;;
  esac
}

later_builds=()
[ "${ZR_SKIP_ASAN:-0}" = 1 ] || later_builds+=(asan)
[ "${ZR_SKIP_TSAN:-0}" = 1 ] || later_builds+=(tsan)
[ "${ZR_SKIP_FUZZ:-0}" = 1 ] || ! command -v clang++ >/dev/null || later_builds+=(fuzz)
builds_out=$(mktemp -d)
builder_pid=
# The later builds, one after another, in a process group of their own (so
# that an early exit stops them whole); each leaves KIND.log and KIND.rc.
start_later_builds() {
  [ "${#later_builds[@]}" -gt 0 ] || return 0
  set -m
  ( renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
    for kind in "${later_builds[@]}"; do
      rc=0
      build_kind "$kind" >"$builds_out/$kind.log" 2>&1 || rc=$?
      echo "$rc" >"$builds_out/$kind.rc"
    done ) &
  builder_pid=$!
  set +m
}
stop_later_builds() {
  [ -z "$builder_pid" ] || kill -TERM -- "-$builder_pid" 2>/dev/null || true
  rm -rf "$builds_out"
}
# wait_build KIND: until that build has ended (or the builder is gone); its
# output's end, all of it when it failed; a failed build ends the run.
wait_build() {
  local kind=$1 rc
  while [ ! -f "$builds_out/$kind.rc" ] && kill -0 "$builder_pid" 2>/dev/null; do sleep 1; done
  rc=$(cat "$builds_out/$kind.rc" 2>/dev/null || echo missing)
  if [ "$rc" = 0 ]; then tail -n 3 "$builds_out/$kind.log"
  else cat "$builds_out/$kind.log" 2>/dev/null || true; echo "the $kind build failed ($rc)"; exit 1; fi
}

begin_stage plain
build_kind plain
start_later_builds
ctest --test-dir build -L "$labels" --output-on-failure -j "$test_jobs" --timeout 600
count_skips build plain
end_stage plain

if [ "${ZR_SKIP_ASAN:-0}" != 1 ]; then
  begin_stage asan
  wait_build asan
  # log_threads: the leak check at exit names each thread and range it scans
  # (shown only for a failing test), so a crash of the check itself says where.
  # intercept_tls_get_addr=0: this runtime's record of the dynamic TLS of
  # loaded libraries (the GL driver's) sometimes holds a bogus range, and the
  # leak check then faults reading it ("DTLS 26 at 0xf89-0x18000208b"); the
  # libraries' static TLS and every thread's stack are still scanned.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$top/tests/lsan.supp:print_suppressions=0:log_threads=1 \
    ctest --test-dir build-asan -L 'unit|integration' --output-on-failure -j "$test_jobs" --timeout 900
  count_skips build-asan asan
  end_stage asan
fi

if [ "${ZR_SKIP_TSAN:-0}" != 1 ]; then
  begin_stage tsan
  wait_build tsan
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan -L 'unit|integration' --output-on-failure -j "$test_jobs" --timeout 900
  count_skips build-tsan tsan
  end_stage tsan
fi

if [ "${ZR_SKIP_FUZZ:-0}" != 1 ] && command -v clang++ >/dev/null; then
  begin_stage fuzz
  wait_build fuzz
  fixtures="${ZR_FIXTURES_DIR:-$top/../shared/fixtures}"
  fuzz_out=$(mktemp -d)
  # fuzz_one TARGET: 20 s of one target on its seeds; its last lines and exit
  # status go to $fuzz_out.
  fuzz_one() {
    local target=$1 name corpus seeds own rc=0
    name=$(basename "$target")
    corpus=$(mktemp -d)
    # Recorded camera replies, where present, seed the parsers of their kind.
    case "$name" in
      onvif_*) seeds="$fixtures/onvif" ;;
      sdp_*|rtsp_reply_*) seeds="$fixtures/rtsp" ;;
      *) seeds= ;;
    esac
    [ -n "$seeds" ] && [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/ 2>/dev/null || true
    # Hostile replies and packets written for a target seed it too.
    # The ONVIF targets share one folder of hostile replies.
    own="$top/tests/fuzz/seeds/$name"
    case "$name" in onvif_*) own="$top/tests/fuzz/seeds/onvif" ;; esac
    [ -d "$own" ] && cp "$own"/* "$corpus"/ || true
    "$target" -max_total_time=20 -rss_limit_mb=2048 -print_final_stats=0 "$corpus" \
      >"$fuzz_out/$name.log" 2>&1 || rc=$?
    echo "$rc" >"$fuzz_out/$name.rc"
    rm -rf "$corpus"
  }
  # Each target runs its full 20 s; as many run at once as there are jobs.
  # Only the fuzz jobs are waited for: the virtual display is a child too.
  fuzz_pids=()
  for target in build-fuzz/tests/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    fuzz_one "$target" &
    fuzz_pids+=($!)
    if [ "${#fuzz_pids[@]}" -ge "$jobs" ]; then wait -n "${fuzz_pids[@]}" || true; fi
    running=()
    for pid in "${fuzz_pids[@]}"; do kill -0 "$pid" 2>/dev/null && running+=("$pid"); done
    fuzz_pids=("${running[@]}")
  done
  [ "${#fuzz_pids[@]}" -eq 0 ] || wait "${fuzz_pids[@]}" || true
  fuzz_failed=0
  for rc_file in "$fuzz_out"/*.rc; do
    name=$(basename "$rc_file" .rc)
    echo "fuzzed $name for 20 s: exit $(cat "$rc_file")"
    if [ "$(cat "$rc_file")" = 0 ]; then tail -n 3 "$fuzz_out/$name.log"
    else tail -n 60 "$fuzz_out/$name.log"; fuzz_failed=1; fi
  done
  rm -rf "$fuzz_out"
  [ "$fuzz_failed" = 0 ] || { echo "a fuzz target failed"; exit 1; }
  end_stage fuzz
fi
