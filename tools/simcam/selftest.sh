#!/bin/sh
# Self test of the simulated camera (no pytest needed).
exec /usr/bin/python3 "$(dirname "$0")/selftest.py" "$@"
