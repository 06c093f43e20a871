#!/usr/bin/env bash
# The README's "Using the library from C" as a new user follows it, against
# this build: installs it into an empty prefix, then runs the section's own
# lines (pkg-config, compile, run) on its two examples and builds its CMake
# lines with find_package.
#   readme_examples.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
prefix=$(mktemp -d /tmp/zronvif-prefix-XXXXXX)
work=$(mktemp -d /tmp/zronvif-readme-XXXXXX)
camera_pid=
cleanup() {
  [ -z "$camera_pid" ] || { kill "$camera_pid" 2>/dev/null; wait "$camera_pid" 2>/dev/null; }
  rm -rf "$prefix" "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
missing() {
  # Under CI=true the run installs everything: missing there is a failure.
  [ "${CI:-}" = true ] && { fail "missing here: $1"; return; }
  echo "missing here: $1"
  skipped=1
}
skipped=0

# The section, and its blocks: the code after a `<!-- example: NAME -->` line,
# the shell lines of its ```sh blocks, its ```cmake block.
section=$(awk '/^## Using the library from C/ {on = 1; print; next} /^## / {on = 0} on' "$src/README.md")
example() {
  awk -v mark="<!-- example: $1 -->" '$0 == mark {found = 1; next}
    found && /^```/ {if (inside) exit; inside = 1; next} inside' <<<"$section"
}
shell_lines() { awk '/^```sh/ {inside = 1; next} /^```/ {inside = 0} inside' <<<"$section"; }
cmake_block() { awk '/^```cmake/ {inside = 1; next} /^```/ {inside = 0} inside' <<<"$section"; }

example app.c >"$work/app.c"
example play.c >"$work/play.c"
[ -s "$work/app.c" ] && [ -s "$work/play.c" ] || fail "the README's examples were not found"
[ -n "$(cmake_block)" ] || fail "the README's CMake lines were not found"

# The install: what the README says it puts under the prefix.
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
for file in include/ZROnvif.h lib/libZROnvif.so lib/pkgconfig/zronvif.pc lib/cmake/ZROnvif/ZROnvifConfig.cmake \
            lib/npzronvif/libnpZROnvif.so lib/npzronvif/libP2PTandu.so lib/npzronvif/libzrw32lite.so; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
soname=$(readelf -d "$prefix/lib/libZROnvif.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ "$soname" =~ ^libZROnvif\.so\.[0-9]+$ ]] || fail "SONAME without a major version: '$soname'"
[ -e "$prefix/lib/$soname" ] || fail "the SONAME's file $soname is not installed"

# run_readme_lines PATTERN [SED]: the section's shell lines that match (the
# build lines are left out: the build is this one), edited by SED when given,
# run in one shell from $work with PREFIX set as the README sets it.
run_readme_lines() {
  local lines
  lines=$(shell_lines | grep -E "$1" | sed "${2:-}")
  echo "+ ${lines//$'\n'/$'\n'+ }"
  (cd "$work" && PREFIX=$prefix && eval "$lines")
}

# The first example: pkg-config alone, the documented run-time path, exit 0,
# and nothing on standard error.
out=$(run_readme_lines '^(export PKG_CONFIG_PATH|cc app\.c|LD_LIBRARY_PATH=.*\./app)' 2>"$work/app.err")
rc=$?
echo "$out"
[ "$rc" = 0 ] || { cat "$work/app.err"; fail "the first example exited $rc"; }
grep -qx 'decrypted: hello' <<<"$out" || fail "the first example did not print its decrypted text"
[ -s "$work/app.err" ] && { cat "$work/app.err"; fail "the first example wrote to standard error"; }

# The CMake lines, in a project of their own against the prefix.
mkdir -p "$work/cmake"
cp "$work/app.c" "$work/cmake/"
{ echo 'cmake_minimum_required(VERSION 3.25)'; echo 'project(readme_consumer C)'; cmake_block; } >"$work/cmake/CMakeLists.txt"
if cmake -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 &&
   cmake --build "$work/cmake/build" >>"$work/cmake.log" 2>&1; then
  "$work/cmake/build/app" | grep -qx 'decrypted: hello' || fail "the CMake-built example did not run"
else
  cat "$work/cmake.log"
  fail "find_package(ZROnvif) and the CMake lines did not build"
fi

# The second example against the simulated camera's RTSP side.
if ! /usr/bin/python3 -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null; then
  missing "no GStreamer RTSP server for /usr/bin/python3"
elif [ -z "${DISPLAY:-}" ]; then
  missing "no X display"
else
  mkfifo "$work/camera.out"
  /usr/bin/python3 "$src/tools/simcam/rtsp_server.py" --port 0 >"$work/camera.out" 2>"$work/camera.err" &
  camera_pid=$!
  port=
  exec 3<"$work/camera.out"
  # The READY line, or the camera's end: both bounded by its own start-up.
  if read -r -t 30 word host port <&3 && [ "$word" = READY ]; then
    # The camera listens on a free port of its choosing, not the README's 8554.
    out=$(run_readme_lines '^(export PKG_CONFIG_PATH|cc play\.c|LD_LIBRARY_PATH=.*\./play)' \
          "s#rtsp://127.0.0.1:8554/#rtsp://127.0.0.1:$port/#" 2>&1)
    echo "$out"
    for line in 'play connected' 'first picture shown' 'snapshot written: snapshot.jpg'; do
      grep -qx "$line" <<<"$out" || fail "the second example did not print '$line'"
    done
    [ -s "$work/snapshot.jpg" ] || fail "the second example wrote no snapshot"
  else
    cat "$work/camera.err"
    fail "the simulated camera did not start"
  fi
  exec 3<&-
fi

[ "$failures" = 0 ] || exit 1
[ "$skipped" = 0 ] || exit 77
echo "README examples ok"
