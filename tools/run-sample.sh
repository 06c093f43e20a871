#!/usr/bin/env bash
# Installs what is needed, builds, and runs the sample program. Given a
# camera's address, user and password it uses that camera.
#   run-sample.sh --plugin [--x11] [--build-dir DIR]: the plug-in sample
#   instead (tools/sample/plugin_sample.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if [ "${1:-}" = --plugin ]; then
  shift
  exec bash tools/sample/plugin_sample.sh "$@"
fi
[ "${ZR_SKIP_INSTALL:-0}" = 1 ] || bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target zronvif_sample
exec build/tools/zronvif_sample "$@"
