#!/bin/sh
# Self test of the P2P simulators (no pytest needed).
exec /usr/bin/python3 "$(dirname "$0")/selftest.py" "$@"
