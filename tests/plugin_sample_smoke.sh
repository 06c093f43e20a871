#!/usr/bin/env bash
# The plug-in sample (tools/run-sample.sh --plugin) against a built tree:
#   plugin_sample_smoke.sh SOURCE_DIR BUILD_DIR
# A whole run prints the cloud login, both lists, the camera's check, the play
# start and the teardown, saves its screenshot and leaves nothing behind; a run
# ended by SIGTERM while its page plays stops the stand-in browser and every
# simulator.
set -uo pipefail
src=$1
build=$2
if ! /usr/bin/python3 -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null; then
  # Under CI=true the run installs it: missing there is a failure, not a skip.
  [ "${CI:-}" = true ] && { echo "FAIL: missing here: no GStreamer RTSP server for /usr/bin/python3"; exit 1; }
  echo "missing here: no GStreamer RTSP server for /usr/bin/python3"
  exit 77
fi
work=$(mktemp -d /tmp/plugin-sample-smoke-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The control ports the simulators of a run announced (their READY lines).
ready_ports() {
  cat "$1"/*.out 2>/dev/null | awk '/^READY / {print $3}'
}
# Fails for every announced port that still accepts a connection.
check_stopped() {
  local port
  for port in $(ready_ports "$1"); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      fail "$2: a simulator still listens on port $port"
    fi
  done
  [ -n "$(ready_ports "$1")" ] || fail "$2: no simulator announced a port"
}

# Whether a child of this script still runs (an ended one stays a zombie,
# with its id, until it is waited for).
running() {
  local state
  state=$(awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Waits until the command succeeds, reading it every 0.1 s (the slice of a
# bounded wait on the condition itself), for SECONDS at most; its last answer.
wait_until() {
  local seconds=$1 tries
  shift
  for ((tries = seconds * 10; tries > 0; tries--)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}
ended_log_holds() { grep -q "$1" "$work/ended.log"; }
stopped() { ! running "$1"; }

# A whole run, bounded by the sample's own waits and by this one.
whole=$work/whole
ZR_SKIP_INSTALL=1 ZR_SKIP_BUILD=1 ZR_SAMPLE_OUT=$whole \
  timeout 360 bash "$src/tools/run-sample.sh" --plugin --build-dir "$build" >"$work/whole.log" 2>&1
rc=$?
cat "$work/whole.log"
[ "$rc" = 0 ] || fail "the sample exited with $rc"
for line in 'cloud login: list serials' 'cloud device list: ' 'cloud camera list: ' \
            'device checked: online' 'event 0x30000: play started in pane 0' \
            'page: teardown done' 'sample: plug-in unloaded; nothing left behind'; do
  grep -qF "$line" "$work/whole.log" || fail "no \"$line\" in the output"
done
[ -s "$whole/plugin-sample.png" ] || fail "no screenshot"
check_stopped "$whole" "a whole run"

# SIGTERM while the camera plays: the script ends and stops everything.
ended=$work/ended
ZR_SKIP_INSTALL=1 ZR_SKIP_BUILD=1 ZR_SAMPLE_OUT=$ended \
  bash "$src/tools/run-sample.sh" --plugin --build-dir "$build" >"$work/ended.log" 2>&1 &
pid=$!
wait_until 120 ended_log_holds 'play started' || fail "the camera never played"
kill -TERM "$pid"
if ! wait_until 30 stopped "$pid"; then
  fail "the sample still runs 30 s after SIGTERM"
  kill -KILL "$pid"
fi
wait "$pid"
rc=$?
[ "$rc" = 143 ] || fail "the sample ended by SIGTERM exited with $rc"
check_stopped "$ended" "a run ended by SIGTERM"
# The stand-in browser's page and the cloud's key file are in the run's folder:
# no process may name it any more.
for cmdline in /proc/[0-9]*/cmdline; do
  args=$( { tr '\0' ' ' <"$cmdline"; } 2>/dev/null) || continue
  [[ $args != *"$ended/"* ]] || fail "a process of the run ended by SIGTERM is left: $args"
done

echo "$failures failure(s)"
[ "$failures" = 0 ]
