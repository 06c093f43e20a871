#!/bin/sh
# Self test of the simulated cloud (no pytest needed).
exec /usr/bin/python3 "$(dirname "$0")/selftest.py" "$@"
