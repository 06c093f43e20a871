"""Prints a part of a P2P simulator's state (tools/p2psim, control port on
127.0.0.1): sim_state.py PORT [PATH], PATH as dotted names and list indexes
(e.g. servers.0); a list or object is printed as JSON."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "p2psim"))
from simbase import control_request  # noqa: E402


def main():
    value = control_request("127.0.0.1", int(sys.argv[1]), {})
    if len(sys.argv) > 2:
        for name in sys.argv[2].split("."):
            value = value[int(name)] if isinstance(value, list) else value[name]
    print(value if isinstance(value, (str, int, float)) else json.dumps(value))


if __name__ == "__main__":
    main()
