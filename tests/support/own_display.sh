#!/usr/bin/env bash
# Runs a window test on an X server of its own, so that window tests run side
# by side without meeting each other's windows: a private Xvfb whose display
# number the server picks itself (-displayfd), stopped when the test ends.
# Listing a program's tests needs no display; without Xvfb the test runs on
# whatever $DISPLAY names.
set -u
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && exec "$@"
done
command -v Xvfb >/dev/null || exec "$@"

number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb=$!
stop_xvfb() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -f "$number_file"
}
trap 'stop_xvfb; exit 143' TERM INT
# The server writes its number once it accepts clients.
for _ in $(seq 200); do
  [ -s "$number_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
number=$(head -n 1 "$number_file")
if [ -z "$number" ]; then
  echo "own_display.sh: Xvfb did not start"
  stop_xvfb
  exit 1
fi
export DISPLAY=":$number"
"$@" &
test_pid=$!
trap 'kill "$test_pid" 2>/dev/null; wait "$test_pid"; stop_xvfb; exit 143' TERM INT
wait "$test_pid"
rc=$?
stop_xvfb
exit "$rc"
