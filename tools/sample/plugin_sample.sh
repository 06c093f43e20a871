#!/usr/bin/env bash
# The plug-in sample: starts the simulated cloud, the NAT server, the camera
# peer and its RTSP server on loopback (ephemeral ports, read from their READY
# lines), writes the sample page with their addresses and runs it in the
# stand-in browser, which prints every page event in words. Every simulator
# it started is stopped when it exits, also on a failure or Ctrl-C.
#   plugin_sample.sh [--x11] [--build-dir DIR]
# ZR_SKIP_INSTALL=1 skips the package install, ZR_SKIP_BUILD=1 the build (the
# build dir must hold a built tree then); ZR_SAMPLE_OUT names the folder for
# the page, the screenshot, the played sound and the simulators' output.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"

build=build
x11=0
while [ $# -gt 0 ]; do
  case $1 in
    --x11) x11=1 ;;
    --build-dir) build=${2:?--build-dir needs a folder}; shift ;;
    *) echo "usage: $0 --plugin [--x11] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done

[ "${ZR_SKIP_INSTALL:-0}" = 1 ] || bash tools/install-deps.sh
if [ "${ZR_SKIP_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j "$(nproc)" --target npZROnvif nphost_cli
fi
nphost=$build/tools/nphost/nphost
[ -x "$nphost" ] || { echo "sample: no $nphost (build it, or leave ZR_SKIP_BUILD unset)" >&2; exit 2; }

py=/usr/bin/python3
out=${ZR_SAMPLE_OUT:-$(mktemp -d /tmp/zronvif_plugin_sample_XXXXXX)}
mkdir -p "$out"

# Whether a child of this script still runs (an ended one is a zombie until
# it is waited for, and keeps its id till then).
running() {
  local state
  state=$(awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# The processes started here, the stand-in browser last: stopped in reverse.
pids=()
stop_all() {
  local pid i
  for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for i in $(seq 50); do running "$pid" || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# start NAME SCRIPT ARGS...: runs a simulator (output in $out/NAME.out and
# .err) and sets ready_port to the port of its READY line (30 s at most).
ready_port=0
start() {
  local name=$1 line i
  shift
  "$py" "$@" >"$out/$name.out" 2>"$out/$name.err" &
  pids+=($!)
  for i in $(seq 300); do
    if line=$(grep -m1 '^READY ' "$out/$name.out"); then
      ready_port=${line##* }
      echo "sample: $name ready on port $ready_port"
      return 0
    fi
    running "${pids[-1]}" || break
    sleep 0.1
  done
  echo "sample: $name did not start:" >&2
  cat "$out/$name.err" >&2
  return 1
}

# A TCP port of 127.0.0.1 free a moment ago.
free_port() {
  "$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

app_key=11111111-2222-4333-8444-555555555555
app_secret=sample-secret
cloud_user=sample
cloud_password=sample-password
camera=SAMPLE-CAM-0001

start cloud tools/simcloud/simcloud.py --host 127.0.0.1 --port 0 --app-key "$app_key" \
  --app-secret "$app_secret" --account "$cloud_user:$cloud_password" --modulus-file "$out/cloud.modulus"
cloud_port=$ready_port
start rtsp tools/simcam/rtsp_server.py --channels 1
rtsp_port=$ready_port
start nat tools/p2psim/nat_server.py --servers 127.0.0.2:0,127.0.0.3:0 --relay 127.0.0.4:0
nat_control=$ready_port
nat_port=$("$py" tools/sample/sim_state.py "$nat_control" servers.0 | sed 's/.*://')
# The plug-in binds the device port on 127.0.0.1 for the camera's media
# connection: one that is free now. The web port is the camera's own.
device_port=$(free_port)
web_port=80
start camera tools/p2psim/camera_peer.py --bind 127.0.0.5 --server "127.0.0.2:$nat_port" \
  --peer-id "$camera" --dev-name "Sample camera" --device-port "$device_port" --web-port "$web_port" \
  --rtsp-port "$rtsp_port" --channels 1
for i in $(seq 100); do
  "$py" tools/sample/sim_state.py "$nat_control" peers | grep -q "$camera" && break
  [ "$i" -lt 100 ] || { echo "sample: the camera did not register with the NAT server" >&2; exit 1; }
  sleep 0.1
done
echo "sample: camera $camera registered with the NAT server on 127.0.0.2:$nat_port"

hold_ms=0
[ "$x11" = 0 ] || hold_ms=${ZR_SAMPLE_HOLD_MS:-5000}
sed -e "s|@ACCESS_URL@|http://127.0.0.1:$cloud_port/webapi/access/a1|" \
    -e "s|@CLOUD_USER@|$cloud_user|" -e "s|@CLOUD_PASSWORD@|$cloud_password|" \
    -e "s|@NAT_HOST@|127.0.0.2|" -e "s|@NAT_PORT@|$nat_port|" \
    -e "s|@CAMERA_KEY@|$camera|" -e "s|@CAMERA_USER@|admin|" -e "s|@CAMERA_PASSWORD@|admin|" \
    -e "s|@DEVICE_PORT@|$device_port|" -e "s|@WEB_PORT@|$web_port|" -e "s|@HOLD_MS@|$hold_ms|" \
    tools/sample/plugin_page.js.in >"$out/plugin_page.js"

args=(--plugin "$build/npplugin" --page "$out/plugin_page.js" --png "$out" --p2p-loopback)
[ "$x11" = 0 ] || args+=(--x11)
# In the background, so that a signal to this script ends the wait at once.
NPZRONVIF_SERVICE_ID=$app_key NPZRONVIF_SERVICE_KEY=$app_secret \
ZRONVIF_CLOUD_RSA_PUBLIC_KEY=$(cat "$out/cloud.modulus") \
ZRONVIF_AUDIO_BACKEND=${ZRONVIF_AUDIO_BACKEND:-wav} \
ZRONVIF_AUDIO_PLAYBACK_FILE=${ZRONVIF_AUDIO_PLAYBACK_FILE:-$out/pane-audio.wav} \
  timeout 300 "$nphost" "${args[@]}" </dev/null &
pids+=($!)
rc=0
wait "${pids[-1]}" || rc=$?
unset 'pids[-1]'  # waited for: its id may belong to another process now
if [ "$rc" = 0 ]; then
  echo "sample: plug-in unloaded; nothing left behind"
else
  echo "sample: the stand-in browser failed ($rc)" >&2
fi
echo "sample: page, screenshot, sound and simulator output in $out"
exit "$rc"
